// Reading the host's records: word k of a record is at byte k * sizeof(void*); an integer field is
// the low 32 bits of its word.
#include "plugin/host_context.h"

#include "plugin/brushkit.h"

namespace brushkit {
namespace {

// Keeps only the low 32 bits of the word and reads them as signed, so on a 64-bit host a word of
// 0xFFFFFFFF gives -1 and any higher bits are dropped.
int32_t lowInt32(BK_Word word) {
    return static_cast<int32_t>(static_cast<uint32_t>(word));
}

}  // namespace

int32_t HostContext::nextInt() const {
    const auto next = reinterpret_cast<BK_NextIntParameter>(words_[BK_HOST_NEXT_INT_PARAMETER]);
    return next(0);
}

void* HostContext::nextVariable() const {
    const auto next = reinterpret_cast<BK_NextVariableBuffer>(words_[BK_HOST_NEXT_VARIABLE_BUFFER]);
    return next();
}

// A null record returns the default ScreenBuffer, so `exists` stays false and every later check on
// the screen fails. `valid` and `mode` are also cut to 32 bits, and the pixel pointer is kept
// writable so other operations can paint into it.
ScreenBuffer HostContext::screen(int32_t id) const {
    const auto screenBuffer = reinterpret_cast<BK_ScreenBuffer>(words_[BK_HOST_SCREEN_BUFFER]);
    const BK_Word* record = screenBuffer(id);
    ScreenBuffer screen;
    if (record == nullptr) {
        return screen;
    }
    screen.exists = true;
    screen.valid = static_cast<uint32_t>(record[BK_SCREEN_VALID]);
    screen.width = lowInt32(record[BK_SCREEN_WIDTH]);
    screen.height = lowInt32(record[BK_SCREEN_HEIGHT]);
    screen.mode = static_cast<uint32_t>(record[BK_SCREEN_MODE]);
    screen.pixels = reinterpret_cast<uint8_t*>(record[BK_SCREEN_PIXELS]);
    screen.palette = reinterpret_cast<const uint8_t*>(record[BK_SCREEN_PALETTE]);
    return screen;
}

// The word holds the address of the host's error code, not the code itself, so each call reads the
// value the host holds at that moment.
int32_t HostContext::errorCode() const {
    const auto* code = reinterpret_cast<const int32_t*>(words_[BK_HOST_ERROR_CODE]);
    return code != nullptr ? *code : 0;
}

}  // namespace brushkit
