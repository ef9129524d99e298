// The LZW string table of the GIF encoder. A string of two or more pixels is known by the code of
// its prefix and its last pixel, so a lookup is one array read and a string has no length limit.
#pragma once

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
    uint32_t find(uint32_t prefix, uint8_t pixel) const { return codes_[slot(prefix, pixel)]; }

    // Adds that string, which must not be in the table yet, under the next free code and returns
    // the code. Requires !full().
    uint32_t add(uint32_t prefix, uint8_t pixel);

    // True when every code below LZW_CODE_LIMIT has been given out.
    bool full() const { return next_ == LZW_CODE_LIMIT; }

    // Forgets every string; codes start again at LZW_FIRST_CODE.
    void clear();

private:
    GifStringTable() = default;
    static uint32_t slot(uint32_t prefix, uint8_t pixel) { return prefix * 256 + pixel; }

    // Row r (the 256 strings that extend string r) is all zero for every r below readyRows_,
    // except for the slots of codes given out since the last clear; rows at or beyond it are
    // zeroed when their code is first given out.
    uint16_t codes_[LZW_CODE_LIMIT * 256];
    uint32_t slotOfCode_[LZW_CODE_LIMIT];  // where each code given out is stored in codes_
    uint32_t next_ = LZW_FIRST_CODE;
    uint32_t readyRows_ = 0;
};

}  // namespace brushkit
