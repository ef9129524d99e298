// Run-length operations: the screen is the codec's bottom-up target, so decoding writes straight
// into the host's pixels.
#include "plugin/run_length.h"

#include <cstring>

#include "common/srl.h"
#include "plugin/brushkit.h"

namespace brushkit {

void makeSrle(const ScreenBuffer& screen, void* out, void* length) {
    if (!screen.exists || screen.valid == 0 || screen.mode != BK_MODE_INDEXED || out == nullptr ||
        length == nullptr) {
        return;
    }
    // A screen that exists but has no pixels still reports an empty stream, so the caller gets a
    // length of 0 rather than a stale value.
    if (!screen.hasPixels()) {
        storeInt32(length, 0);
        return;
    }
    auto* stream = static_cast<uint8_t*>(out);
    // Clearing comes before encoding, and the stream length that encodeSrl returns is stored.
    std::memset(stream, 0, screen.pixelCount());
    storeInt32(length, encodeSrl(stream, screen.width, screen.height, screen.pixels));
}

void loadRunLengthData(const ScreenBuffer& screen, const void* stream, int32_t length,
                       void* error) {
    const bool hasPixels = screen.hasPixels();
    BottomUpTarget target{screen.pixels, screen.width, screen.height};
    // With no pixels the capacity is 0, so any pixel in the stream counts as overflow and nothing
    // is painted through the null pointer. A null stream is never decoded and reports 0.
    const int32_t capacity = hasPixels ? static_cast<int32_t>(screen.pixelCount()) : 0;
    const bool overflow = stream != nullptr &&
                          decodeSrl(static_cast<const uint8_t*>(stream), length, capacity, target);
    if (error != nullptr) {
        storeInt32(error, overflow ? 1 : 0);
    }
}

}  // namespace brushkit
