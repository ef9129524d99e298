// A host application in miniature for the brushkit tests. It loads the built library with dlopen
// as a real host does, keeps screens the way a host keeps them, lists the arguments of one call
// and records every host operation the library calls.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "plugin/brushkit.h"

namespace brushkit_test {

// The nine exports, looked up by name in the built library.
struct Brushkit {
    BK_Export getDllVersion;
    BK_Export getPaletteCode;
    BK_Export bufferClear;
    BK_Export getFiledata;
    BK_Export getImage;
    BK_Export loadFiledata;
    BK_Export makeSrle;
    BK_Export loadRunLengthData;
    BK_Export makeGif;
};

// Loads the library on first use and keeps it loaded; aborts when it cannot be loaded.
const Brushkit& brushkit();

// Bytes after a screen's pixels that no operation may touch.
inline constexpr size_t GUARD_SIZE = 64;
inline constexpr uint8_t GUARD_BYTE = 0xA5;

// A screen: rows stored bottom-up, `stride` bytes apart (the width unless given), followed by
// guard bytes, and a 256-entry palette of blue, green, red, reserved.
class FakeScreen {
  public:
    FakeScreen(int32_t width, int32_t height, int32_t stride = 0);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // Pixel (x, y), y counted from the top.
    uint8_t& at(int32_t x, int32_t y);
    // The picture, top line first, `width` bytes per line.
    std::vector<uint8_t> picture() const;
    void setPicture(const std::vector<uint8_t>& topLineFirst);
    // Every byte of the pixel memory, bottom row first, without the guard.
    std::vector<uint8_t> memory() const;
    bool guardIntact() const;

    std::array<uint8_t, 1024>& palette() { return palette_; }

    // Record words; integer words carry unrelated bits in their upper half, which the library
    // must ignore.
    void setValid(uint32_t valid) { record_[BK_SCREEN_VALID] = withNoise(valid); }
    void setMode(uint32_t mode) { record_[BK_SCREEN_MODE] = withNoise(mode); }
    void setSize(int32_t width, int32_t height);  // the record only, not the memory
    void setPixelsAddress(const uint8_t* pixels) {
        record_[BK_SCREEN_PIXELS] = reinterpret_cast<uintptr_t>(pixels);
    }
    void setPaletteAddress(const uint8_t* palette) {
        record_[BK_SCREEN_PALETTE] = reinterpret_cast<uintptr_t>(palette);
    }
    const uintptr_t* record() const { return record_.data(); }

  private:
    static uintptr_t withNoise(uint32_t value);

    int32_t width_;
    int32_t height_;
    int32_t stride_;
    std::vector<uint8_t> memory_;
    std::array<uint8_t, 1024> palette_{};
    std::array<uintptr_t, BK_SCREEN_BUFFER_WORDS> record_{};
};

using HostArg = std::variant<int32_t, void*>;

// The host side of one call at a time. The library's host operations are plain functions, so
// only one FakeHost may exist at a time.
class FakeHost {
  public:
    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    void addScreen(int32_t id, const FakeScreen& screen) { screens_[id] = screen.record(); }

    // Calls `operation` with `args` as the host-side argument list and returns its result.
    int32_t call(BK_Export operation, std::vector<HostArg> args);

    // The host operations of the last call, in order: "int(<argument>)", "var", "screen(<id>)".
    // A fetch of the wrong kind, or beyond the list, is marked with "!".
    const std::vector<std::string>& calls() const { return calls_; }
    size_t unusedArgs() const { return nextArg_ < args_.size() ? args_.size() - nextArg_ : 0; }

    // The host's error code, read by the library through the context.
    int32_t errorCode = 0;
    // When set, every host operation sets errorCode to the number of host calls so far.
    bool errorCodeCountsCalls = false;

  private:
    static int32_t BK_HOST_CALL nextIntParameter(int32_t argument);
    static void* BK_HOST_CALL nextVariableBuffer();
    static const uintptr_t* BK_HOST_CALL screenBuffer(int32_t id);
    void record(std::string call);

    std::array<uintptr_t, BK_HOST_CONTEXT_WORDS> context_{};
    std::map<int32_t, const uintptr_t*> screens_;
    std::vector<HostArg> args_;
    size_t nextArg_ = 0;
    std::vector<std::string> calls_;
    std::vector<uint8_t> scratch_;  // handed out for a mistaken variable fetch
};

// Little-endian 32-bit integer storage, as host variables hold them.
int32_t loadInt32(const void* variable);

}  // namespace brushkit_test
