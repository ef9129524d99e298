// The fake host's operations find the host through one pointer, as a real host's would through
// its own globals.
#include "support/fake_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/library_loader.h"

namespace brushkit_test {
namespace {

FakeHost* currentHost = nullptr;

// Aborts the test process when the name is missing, so every field of a returned Brushkit holds a
// non-null export.
BK_Export lookUp(void* library, const char* name) {
    const BK_Export symbol = findExport(library, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "brushkit has no export %s\n", name);
        std::abort();
    }
    return symbol;
}

// Any load failure prints loadLibrary's error text and aborts. The handle is never closed, so the
// library stays loaded for the life of the process.
Brushkit load() {
    std::string error;
    void* library = loadLibrary(BRUSHKIT_PATH, error);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", BRUSHKIT_PATH, error.c_str());
        std::abort();
    }
    return Brushkit{lookUp(library, "BK_GetDllVersion"), lookUp(library, "BK_GetPaletteCode"),
                    lookUp(library, "BK_BufferClear"),   lookUp(library, "BK_GetFiledata"),
                    lookUp(library, "BK_GetImage"),      lookUp(library, "BK_LoadFiledata"),
                    lookUp(library, "BK_MakeSRLE"),      lookUp(library, "BK_LoadRunLengthData"),
                    lookUp(library, "BK_MakeGif")};
}

}  // namespace

const Brushkit& brushkit() {
    // A function-local static: the library loads on the first call only, and later calls return
    // the same table.
    static const Brushkit loaded = load();
    return loaded;
}

FakeScreen::FakeScreen(int32_t width, int32_t height, int32_t stride)
    : width_(width), height_(height), stride_(stride > 0 ? stride : width) {
    // A stride of zero or less falls back to the width, and negative sizes count as zero. For
    // example, width 3, height 2 and stride 0 give 6 pixel bytes plus GUARD_SIZE guard bytes.
    const size_t size =
        static_cast<size_t>(std::max(stride_, 0)) * static_cast<size_t>(std::max(height_, 0));
    // Fills everything with GUARD_BYTE, then zeroes the pixel part, so only the trailing
    // GUARD_SIZE bytes keep the guard value.
    memory_.assign(size + GUARD_SIZE, GUARD_BYTE);
    std::fill(memory_.begin(), memory_.begin() + static_cast<std::ptrdiff_t>(size), 0);
    // Each word gets distinct filler first, so a read of a word the screen never sets returns a
    // recognisable non-zero value.
    for (size_t k = 0; k < record_.size(); ++k) {
        record_[k] =
            withNoise(0xBAD00000u + static_cast<uint32_t>(k));  // words the library ignores
    }
    setValid(1);
    setMode(BK_MODE_INDEXED);
    setSize(width, height);
    setPixelsAddress(memory_.data());
    setPaletteAddress(palette_.data());
}

// With 64-bit pointers, a fixed pattern fills the upper 32 bits, so a reader that uses the whole
// word instead of its low 32 bits sees a wrong number. With 32-bit pointers, the value is returned
// unchanged.
uintptr_t FakeScreen::withNoise(uint32_t value) {
    uintptr_t word = value;
    if constexpr (sizeof(uintptr_t) > 4) {
        word |= static_cast<uintptr_t>(0x5EEDF00Du) << 32;
    }
    return word;
}

// width_, height_ and memory_ keep the constructor's values, so a test can make the record
// disagree with the memory.
void FakeScreen::setSize(int32_t width, int32_t height) {
    record_[BK_SCREEN_WIDTH] = withNoise(static_cast<uint32_t>(width));
    record_[BK_SCREEN_HEIGHT] = withNoise(static_cast<uint32_t>(height));
}

// Rows are stored bottom-up, so y = 0 is the last row in memory. For example, height 4 and stride
// 8 place (2, 0) at 3 * 8 + 2 = 26.
uint8_t& FakeScreen::at(int32_t x, int32_t y) {
    return memory_[static_cast<size_t>(height_ - 1 - y) * static_cast<size_t>(stride_) +
                   static_cast<size_t>(x)];
}

std::vector<uint8_t> FakeScreen::picture() const {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < height_; ++y) {
        // Walks from the top line, which is the last row in memory, and copies width_ bytes of
        // each row, leaving out stride padding.
        const auto line = memory_.begin() + static_cast<std::ptrdiff_t>(height_ - 1 - y) * stride_;
        out.insert(out.end(), line, line + width_);
    }
    return out;
}

// Expects at least width * height bytes, top line first. Padding bytes past the width in each row
// keep their old values.
void FakeScreen::setPicture(const std::vector<uint8_t>& topLineFirst) {
    for (int32_t y = 0; y < height_; ++y) {
        for (int32_t x = 0; x < width_; ++x) {
            at(x, y) = topLineFirst[static_cast<size_t>(y) * static_cast<size_t>(width_) +
                                    static_cast<size_t>(x)];
        }
    }
}

std::vector<uint8_t> FakeScreen::memory() const {
    return {memory_.begin(), memory_.end() - static_cast<std::ptrdiff_t>(GUARD_SIZE)};
}

bool FakeScreen::guardIntact() const {
    return std::all_of(memory_.end() - static_cast<std::ptrdiff_t>(GUARD_SIZE), memory_.end(),
                       [](uint8_t b) { return b == GUARD_BYTE; });
}

// scratch_ is 1 MiB. A second live host aborts, because the static operations can find only one
// host through currentHost.
FakeHost::FakeHost() : scratch_(1 << 20) {
    if (currentHost != nullptr) {
        std::fprintf(stderr, "only one FakeHost at a time\n");
        std::abort();
    }
    currentHost = this;
    for (size_t k = 0; k < context_.size(); ++k) {
        context_[k] = 0xC0DE0000u + k;  // words the library must not use
    }
    // The library reaches the public errorCode through this pointer, so a test may change
    // errorCode between calls.
    context_[BK_HOST_ERROR_CODE] = reinterpret_cast<uintptr_t>(&errorCode);
    context_[BK_HOST_NEXT_VARIABLE_BUFFER] =
        reinterpret_cast<uintptr_t>(&FakeHost::nextVariableBuffer);
    context_[BK_HOST_NEXT_INT_PARAMETER] = reinterpret_cast<uintptr_t>(&FakeHost::nextIntParameter);
    context_[BK_HOST_SCREEN_BUFFER] = reinterpret_cast<uintptr_t>(&FakeHost::screenBuffer);
}

FakeHost::~FakeHost() {
    currentHost = nullptr;
}

// Resets the argument cursor and the log, so calls() and unusedArgs() describe only this call.
int32_t FakeHost::call(BK_Export operation, std::vector<HostArg> args) {
    args_ = std::move(args);
    nextArg_ = 0;
    calls_.clear();
    // The unused arguments carry values that would mislead a library that read them.
    return operation(context_.data(), 0xDEAD, 0xBEEF, 0xF00D);
}

void FakeHost::record(std::string call) {
    calls_.push_back(std::move(call));
    // For example, during the third host operation of a call, errorCode becomes 3.
    if (errorCodeCountsCalls) {
        errorCode = static_cast<int32_t>(calls_.size());
    }
}

// The cursor advances even on a wrong-kind fetch, so one mistake does not shift later fetches. For
// example, with args {5, pointer}, two int fetches return 5, then 0 logged with "!".
int32_t BK_HOST_CALL FakeHost::nextIntParameter(int32_t argument) {
    FakeHost& host = *currentHost;
    std::string call = "int(" + std::to_string(argument) + ")";
    int32_t value = 0;
    if (host.nextArg_ < host.args_.size() &&
        std::holds_alternative<int32_t>(host.args_[host.nextArg_])) {
        value = std::get<int32_t>(host.args_[host.nextArg_]);
    } else {
        call += "!";
    }
    ++host.nextArg_;
    host.record(std::move(call));
    return value;
}

// A wrong fetch gets the 1 MiB scratch_ buffer instead of null, so a library write through it
// lands in host-owned memory.
void* BK_HOST_CALL FakeHost::nextVariableBuffer() {
    FakeHost& host = *currentHost;
    std::string call = "var";
    void* value = host.scratch_.data();
    if (host.nextArg_ < host.args_.size() &&
        std::holds_alternative<void*>(host.args_[host.nextArg_])) {
        value = std::get<void*>(host.args_[host.nextArg_]);
    } else {
        call += "!";
    }
    ++host.nextArg_;
    host.record(std::move(call));
    return value;
}

// Logs every lookup, including ids never added. The stored record points into its FakeScreen,
// which must outlive the call.
const uintptr_t* BK_HOST_CALL FakeHost::screenBuffer(int32_t id) {
    FakeHost& host = *currentHost;
    host.record("screen(" + std::to_string(id) + ")");
    const auto found = host.screens_.find(id);
    return found != host.screens_.end() ? found->second : nullptr;
}

// Copies four bytes in the machine's own byte order. memcpy lets the address be unaligned.
int32_t loadInt32(const void* variable) {
    int32_t value;
    std::memcpy(&value, variable, sizeof value);
    return value;
}

}  // namespace brushkit_test
