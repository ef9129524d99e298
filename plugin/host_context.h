// How the library reaches the host: the operations of its HostContext and the ScreenBuffer record.
// Every read of a host record goes through this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plugin/brushkit_abi.h"

namespace brushkit {

// What the library reads of one host screen. A screen the host did not provide has
// `exists` false and no pixels.
struct ScreenBuffer {
    bool exists = false;
    uint32_t valid = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t mode = 0;
    uint8_t* pixels = nullptr;
    const uint8_t* palette = nullptr;  // 256 entries of blue, green, red, reserved

    // True when there are pixels to touch: a pixel buffer, width and height of at least 1, and a
    // pixel count that fits in 32 bits.
    bool hasPixels() const {
        return pixels != nullptr && width > 0 && height > 0 &&
               static_cast<int64_t>(width) * height <= INT32_MAX;
    }
    // Requires hasPixels().
    size_t pixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    // Line y counted from the top, rows `width` bytes apart. Requires 0 <= y < height.
    uint8_t* line(int32_t y) const {
        return pixels + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width);
    }
};

// The host's context for one call. Each fetch consumes the next argument of the host-side call,
// so the order of the calls is the order of the host's argument list.
class HostContext {
  public:
    explicit HostContext(const BK_Word* words) : words_(words) {}

    int32_t nextInt() const;
    void* nextVariable() const;
    ScreenBuffer screen(int32_t id) const;
    // The host's error code as it stands now; 0 when the host gave no error-code address.
    int32_t errorCode() const;

  private:
    const BK_Word* words_;
};

// Host variables are byte storage of no particular alignment.
inline void storeInt32(void* variable, int32_t value) {
    std::memcpy(variable, &value, sizeof value);
}

}  // namespace brushkit
