// The LZW string table of the GIF encoder. A string of two or more pixels is known by the code of
// its prefix and its last pixel, so strings have no length limit and a lookup is one array read.
// The array is kept by the step from the prefix's last pixel to the string's last pixel, then by
// prefix. In pictures with smooth areas or few colours most steps are among a handful of values,
// and strings made around the same time have codes close together, so the lookups of a stretch
// of picture share a few cache lines instead of each taking a line of its own. A column of the
// array (one step) is cleared when its first string is added; until then lookups in it read a
// column that stays all zero, so a picture pays only for the steps it has.
// Runs of one pixel value are also listed by length, so the encoder can follow a run in the
// picture without a lookup for each pixel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "plugin/gif_format.h"

namespace brushkit {

class GifStringTable {
  public:
    // Allocates the table, empty. Returns null when memory runs out.
    static std::unique_ptr<GifStringTable> create();

    // The code of the string made of string `prefix` (a code, or a pixel value below 256) and
    // `pixel`, or 0 when that string is not in the table.
    uint32_t find(uint32_t prefix, uint8_t pixel) const {
        return findAfter(prefix, lastPixel_[prefix], pixel);
    }

    // find, for a caller that knows `last`, the last pixel of string `prefix`: the lookup then
    // waits for nothing but the prefix.
    uint32_t findAfter(uint32_t prefix, uint8_t last, uint8_t pixel) const {
        return column_[step(last, pixel)][prefix];
    }

    // Adds that string, which must not be in the table yet, under the next free code and returns
    // the code. Requires !full().
    uint32_t add(uint32_t prefix, uint8_t pixel) {
        return addAfter(prefix, lastPixel_[prefix], pixel);
    }

    // add, for a caller that knows `last`, the last pixel of string `prefix`: the end of a
    // string then costs no load of it.
    uint32_t addAfter(uint32_t prefix, uint8_t last, uint8_t pixel) {
        const uint32_t code = next_++;
        const uint8_t column = step(last, pixel);
        if (column_[column] == emptyColumn()) [[unlikely]] {
            openColumn(column);
        }
        uint16_t* const entry = column_[column] + prefix;
        *entry = static_cast<uint16_t>(code);
        entryOfCode_[code] = entry;
        lastPixel_[code] = pixel;
        return code;
    }

    // True when every code below LZW_CODE_LIMIT has been given out.
    bool full() const { return next_ == LZW_CODE_LIMIT; }

    // Forgets every string; codes start again at LZW_FIRST_CODE.
    void clear();

    // The largest n up to `limit` for which the table holds `pixel` repeated n times (1 when it
    // holds no such run). The runs found are remembered until the next clear, so following a
    // run costs one lookup per length and table, not one per pixel.
    uint32_t longestRun(uint8_t pixel, uint32_t limit) {
        uint32_t length = runLength_[pixel];
        while (length < limit) {
            const uint32_t longer = find(runCode(pixel, length), pixel);
            if (longer == 0) {
                break;
            }
            runCodes_[pixel][++length] = static_cast<uint16_t>(longer);
        }
        runLength_[pixel] = length;
        return std::min(length, limit);
    }

    // The code of `pixel` repeated `length` times. Requires 1 <= length <= the longest run that
    // longestRun has found since the last clear.
    uint32_t runCode(uint8_t pixel, uint32_t length) const {
        return length == 1 ? pixel : runCodes_[pixel][length];
    }

  private:
    GifStringTable() = default;
    GifStringTable(const GifStringTable&) = delete;  // column_ points into the table itself
    GifStringTable& operator=(const GifStringTable&) = delete;

    static uint8_t step(uint8_t last, uint8_t pixel) { return static_cast<uint8_t>(pixel - last); }

    // Clears the column of `step` and lets lookups use it.
    void openColumn(uint8_t step);

    // Column s (the strings whose last pixel is s above their prefix's, modulo 256) starts at
    // column_[s] in codes_, indexed by prefix: at s * COLUMN_STRIDE once a string has been
    // added in it, and at EMPTY_COLUMN before. Keeping where a column starts as a pointer
    // leaves a lookup that follows a string one load, with no addition before it. Open columns are
    // zero except for the slots of the codes given out since the last clear; the empty column is
    // all zero. Columns lie one cache line more than 8 KiB apart: at exactly 8 KiB the slots of one
    // prefix in every column (the strings of two pixels above all) would compete for the same few
    // cache sets.
    static constexpr uint32_t COLUMN_STRIDE = LZW_CODE_LIMIT + 32;
    static constexpr uint32_t EMPTY_COLUMN = 256 * COLUMN_STRIDE;
    const uint16_t* emptyColumn() const { return codes_ + EMPTY_COLUMN; }

    uint16_t* column_[256];
    uint16_t codes_[EMPTY_COLUMN + LZW_CODE_LIMIT];
    uint16_t* entryOfCode_[LZW_CODE_LIMIT];  // where each code given out is stored in codes_
    // The last pixel of each string: a pixel value's own value, and for a code given out, the
    // pixel it was added with.
    uint8_t lastPixel_[LZW_CODE_LIMIT];
    // runCodes_[p][n]: the code of p repeated n times, for 2 <= n <= runLength_[p]; the rest is
    // never read.
    uint32_t runLength_[256];
    uint16_t runCodes_[256][LZW_CODE_LIMIT];
    uint32_t next_ = LZW_FIRST_CODE;
};

}  // namespace brushkit
