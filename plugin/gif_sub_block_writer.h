// Splits the GIF code stream into data sub-blocks: a length byte, then up to 255 data bytes.
// Every byte is stored whole, so the output needs no clearing beforehand.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plugin/gif_format.h"

namespace brushkit {

class GifSubBlockWriter {
  public:
    // `out` receives the first length byte. The caller provides room for every byte written.
    explicit GifSubBlockWriter(uint8_t* out) : out_(out), at_(out + 1) {}

    // Appends one data byte. A sub-block is closed with length 255 as soon as its 255th byte is
    // in, even when no byte follows.
    void put(uint8_t byte) {
        *at_++ = byte;
        if (--room_ == 0) {
            at_[-GIF_SUB_BLOCK_MAX - 1] = GIF_SUB_BLOCK_MAX;
            ++at_;  // the next sub-block's length byte
            room_ = GIF_SUB_BLOCK_MAX;
        }
    }

    // Appends four data bytes, the lowest byte of `bytes` first.
    void putFour(uint32_t bytes) {
        if (std::endian::native == std::endian::little && room_ > 4) {
            std::memcpy(at_, &bytes, 4);
            at_ += 4;
            room_ -= 4;
            return;
        }
        for (int k = 0; k < 4; ++k, bytes >>= 8) {
            put(static_cast<uint8_t>(bytes));
        }
    }

    // Data bytes in the sub-block still open.
    size_t openCount() const { return static_cast<size_t>(GIF_SUB_BLOCK_MAX - room_); }

    // Writes the open sub-block's length byte when it holds data, then the block terminator and
    // the GIF trailer. Returns the number of bytes written from `out`, trailer included.
    size_t close() {
        const size_t open = openCount();
        if (open == 0) {
            --at_;  // the reserved length byte becomes the terminator
        } else {
            at_[-static_cast<std::ptrdiff_t>(open) - 1] = static_cast<uint8_t>(open);
        }
        *at_++ = GIF_BLOCK_TERMINATOR;
        *at_++ = GIF_TRAILER;
        return static_cast<size_t>(at_ - out_);
    }

  private:
    uint8_t* out_;
    uint8_t* at_;                       // the next data byte; its sub-block's length byte is open
    int32_t room_ = GIF_SUB_BLOCK_MAX;  // data bytes the open sub-block still takes
};

}  // namespace brushkit
