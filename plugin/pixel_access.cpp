// Pixel and row operations. Host buffers keep the row distance the caller chose even where the
// screen is narrower, so a clipped copy never shifts the rows that do fit. Copies use memmove:
// a host may hand out its own screen memory as the buffer.
#include "plugin/pixel_access.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "plugin/brushkit.h"

namespace brushkit {

void storeVersion(void* version) {
    if (version != nullptr) {
        storeInt32(version, BK_DLL_VERSION);
    }
}

void readPaletteCode(const ScreenBuffer& screen, int32_t x, int32_t y, void* code) {
    if (code == nullptr || !screen.hasPixels() || x < 0 || x >= screen.width || y < 0 ||
        y >= screen.height) {
        return;
    }
    *static_cast<uint8_t*>(code) = screen.line(y)[x];
}

void clearScreen(const ScreenBuffer& screen, int32_t value) {
    if (screen.hasPixels()) {
        std::memset(screen.pixels, static_cast<uint8_t>(value), screen.pixelCount());
    }
}

void copyLinesOut(const ScreenBuffer& screen, void* dest, int32_t columns, int32_t rows) {
    const int32_t copied = std::min(columns, screen.width);
    const int32_t lines = std::min(rows, screen.height);
    if (dest == nullptr || !screen.hasPixels() || copied <= 0 || lines <= 0) {
        return;
    }
    auto* out = static_cast<uint8_t*>(dest);
    for (int32_t r = 0; r < lines; ++r) {
        std::memmove(out + static_cast<size_t>(r) * static_cast<size_t>(columns), screen.line(r),
                     static_cast<size_t>(copied));
    }
}

void copyLinesIn(const ScreenBuffer& screen, const void* src, int32_t columns, int32_t rows) {
    const int32_t copied = std::min(columns, screen.width);
    const int32_t lines = std::min(rows, screen.height);
    if (src == nullptr || !screen.hasPixels() || copied <= 0 || lines <= 0) {
        return;
    }
    const auto* in = static_cast<const uint8_t*>(src);
    for (int32_t r = 0; r < lines; ++r) {
        std::memmove(screen.line(r), in + static_cast<size_t>(r) * static_cast<size_t>(columns),
                     static_cast<size_t>(copied));
    }
}

}  // namespace brushkit
