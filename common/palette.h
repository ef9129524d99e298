// The board's one 256-colour palette. Every picture this project writes or shows (the snapshot
// template, any client or viewer it ships) draws palette indices with these colours.
// Index 0 is white (the blank board) and index 255 black (the default pen).
#pragma once

#include <array>
#include <cstdint>

struct PaletteColor {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

inline constexpr int PALETTE_SIZE = 256;

namespace palette_detail {

// Indices 0-15: sixteen basic colours, white first.
inline constexpr std::array<PaletteColor, 16> BASIC_COLORS = {{
    {255, 255, 255},  // white
    {192, 192, 192},  // silver
    {128, 128, 128},  // grey
    {0, 0, 0},        // black
    {255, 0, 0},      // red
    {128, 0, 0},      // maroon
    {255, 255, 0},    // yellow
    {128, 128, 0},    // olive
    {0, 255, 0},      // lime
    {0, 128, 0},      // green
    {0, 255, 255},    // aqua
    {0, 128, 128},    // teal
    {0, 0, 255},      // blue
    {0, 0, 128},      // navy
    {255, 0, 255},    // fuchsia
    {128, 0, 128},    // purple
}};

inline constexpr int CUBE_FIRST = 16;  // 16-231: 6 x 6 x 6 cube, index 16 + 36 r + 6 g + b
inline constexpr int CUBE_LEVELS = 6;
inline constexpr int CUBE_STEP = 51;  // levels 0, 51, ... 255
inline constexpr int GREY_FIRST = CUBE_FIRST + CUBE_LEVELS * CUBE_LEVELS * CUBE_LEVELS;  // 232
inline constexpr int GREY_STEPS = PALETTE_SIZE - GREY_FIRST;  // 24 greys, lightest first

constexpr std::array<PaletteColor, PALETTE_SIZE> makePalette() {
    std::array<PaletteColor, PALETTE_SIZE> colors{};
    for (int i = 0; i < CUBE_FIRST; ++i) {
        colors[i] = BASIC_COLORS[i];
    }
    for (int r = 0; r < CUBE_LEVELS; ++r) {
        for (int g = 0; g < CUBE_LEVELS; ++g) {
            for (int b = 0; b < CUBE_LEVELS; ++b) {
                colors[CUBE_FIRST + (r * CUBE_LEVELS + g) * CUBE_LEVELS + b] = {
                    static_cast<uint8_t>(r * CUBE_STEP), static_cast<uint8_t>(g * CUBE_STEP),
                    static_cast<uint8_t>(b * CUBE_STEP)};
            }
        }
    }
    // The ramp falls from just below white to black, so that the last index is black.
    for (int i = GREY_FIRST; i < PALETTE_SIZE; ++i) {
        const auto level = static_cast<uint8_t>(255 * (PALETTE_SIZE - 1 - i) / GREY_STEPS);
        colors[i] = {level, level, level};
    }
    return colors;
}

}  // namespace palette_detail

inline constexpr std::array<PaletteColor, PALETTE_SIZE> PALETTE = palette_detail::makePalette();

static_assert(PALETTE[0].red == 255 && PALETTE[0].green == 255 && PALETTE[0].blue == 255,
              "index 0, the blank board, is white");
static_assert(PALETTE[255].red == 0 && PALETTE[255].green == 0 && PALETTE[255].blue == 0,
              "index 255, the default pen, is black");
