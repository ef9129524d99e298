// Clearing touches only the slots filled since the last clear and each row is zeroed once per
// table, so a table that fills and restarts many times costs no more than its additions.
#include "plugin/gif_string_table.h"

#include <cstring>
#include <new>

namespace brushkit {

std::unique_ptr<GifStringTable> GifStringTable::create() {
    std::unique_ptr<GifStringTable> table(new (std::nothrow) GifStringTable);
    if (table) {
        table->readyRows_ = LZW_FIRST_CODE;
        std::memset(table->codes_, 0, sizeof(uint16_t) * 256 * LZW_FIRST_CODE);
    }
    return table;
}

uint32_t GifStringTable::add(uint32_t prefix, uint8_t pixel) {
    const uint32_t code = next_++;
    if (code >= readyRows_) {
        std::memset(codes_ + slot(code, 0), 0, sizeof(uint16_t) * 256);
        readyRows_ = code + 1;
    }
    const uint32_t at = slot(prefix, pixel);
    codes_[at] = static_cast<uint16_t>(code);
    slotOfCode_[code] = at;
    return code;
}

void GifStringTable::clear() {
    for (uint32_t code = LZW_FIRST_CODE; code < next_; ++code) {
        codes_[slotOfCode_[code]] = 0;
    }
    next_ = LZW_FIRST_CODE;
}

}  // namespace brushkit
