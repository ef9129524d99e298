// Creating and clearing the string table. Clearing touches only the slots filled since the last
// clear, and a column only once it is used; run codes beyond a run length are never read.
#include "plugin/gif_string_table.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace brushkit {

std::unique_ptr<GifStringTable> GifStringTable::create() {
    std::unique_ptr<GifStringTable> table(new (std::nothrow) GifStringTable);
    if (table) {
        std::fill(std::begin(table->column_), std::end(table->column_),
                  table->codes_ + EMPTY_COLUMN);
        std::memset(table->codes_ + EMPTY_COLUMN, 0, sizeof(uint16_t) * LZW_CODE_LIMIT);
        std::memset(table->lastPixel_, 0, sizeof table->lastPixel_);
        for (int32_t pixel = 0; pixel < GIF_COLORS; ++pixel) {
            table->lastPixel_[pixel] = static_cast<uint8_t>(pixel);
        }
        table->clear();
    }
    return table;
}

void GifStringTable::openColumn(uint8_t step) {
    const uint32_t start = step * COLUMN_STRIDE;
    std::memset(codes_ + start, 0, sizeof(uint16_t) * LZW_CODE_LIMIT);
    column_[step] = codes_ + start;
}

void GifStringTable::clear() {
    for (uint32_t code = LZW_FIRST_CODE; code < next_; ++code) {
        *entryOfCode_[code] = 0;
    }
    std::fill(std::begin(runLength_), std::end(runLength_), 1u);
    next_ = LZW_FIRST_CODE;
}

}  // namespace brushkit
