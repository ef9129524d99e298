// The pixel and row operations on a host screen. Each one touches only pixels inside the screen
// and does nothing through a null variable address.
#pragma once

#include <cstdint>

#include "plugin/host_context.h"

namespace brushkit {

// Stores the library's version as a 32-bit integer at `version`.
void storeVersion(void* version);

// Stores the index of pixel (x, y), y counted from the top, as one byte at `code`. A pixel
// outside the screen stores nothing.
void readPaletteCode(const ScreenBuffer& screen, int32_t x, int32_t y, void* code);

// Sets every pixel to the low 8 bits of `value`.
void clearScreen(const ScreenBuffer& screen, int32_t value);

// Copies the top `rows` lines, `columns` pixels of each from column 0, into `dest`, top line
// first, rows `columns` bytes apart. Lines and columns outside the screen are skipped.
void copyLinesOut(const ScreenBuffer& screen, void* dest, int32_t columns, int32_t rows);

// Copies `rows` rows of `columns` bytes from `src` into the top lines, row 0 to the top line.
// Lines and columns outside the screen are skipped.
void copyLinesIn(const ScreenBuffer& screen, const void* src, int32_t columns, int32_t rows);

}  // namespace brushkit
