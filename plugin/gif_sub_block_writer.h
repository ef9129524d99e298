// Splits the GIF code stream into data sub-blocks: a length byte, then up to 255 data bytes.
// Data bytes gather in a small block of its own and go out 255 at a time with their length
// byte, so appending costs one unaligned store and no test of where a sub-block ends; every
// output byte is stored whole, so the output needs no clearing beforehand.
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
    explicit GifSubBlockWriter(uint8_t* out) : out_(out), at_(out) {}

    // Appends one data byte. A sub-block is written with length 255 as soon as its 255th byte
    // is in, even when no byte follows.
    void put(uint8_t byte) { putBytes(byte, 1); }

    // Appends the `count` lowest bytes of `bytes`, the lowest first; count is 0 to 8.
    void putBytes(uint64_t bytes, int32_t count) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(open_ + openCount_, &bytes, sizeof bytes);
        } else {
            for (size_t k = 0; k < sizeof bytes; ++k, bytes >>= 8) {
                open_[openCount_ + k] = static_cast<uint8_t>(bytes);
            }
        }
        openCount_ += static_cast<size_t>(count);
        if (openCount_ >= GIF_SUB_BLOCK_MAX) {
            writeFullSubBlock();
        }
    }

    // Data bytes in the sub-block still open.
    size_t openCount() const { return openCount_; }

    // Writes the open sub-block when it holds data, then the block terminator and the GIF
    // trailer. Returns the number of bytes written from `out`, trailer included.
    size_t close() {
        if (openCount_ > 0) {
            *at_++ = static_cast<uint8_t>(openCount_);
            std::memcpy(at_, open_, openCount_);
            at_ += openCount_;
            openCount_ = 0;
        }
        *at_++ = GIF_BLOCK_TERMINATOR;
        *at_++ = GIF_TRAILER;
        return static_cast<size_t>(at_ - out_);
    }

  private:
    // Writes the first 255 open bytes as a sub-block; the few bytes beyond them stay open.
    void writeFullSubBlock() {
        *at_++ = GIF_SUB_BLOCK_MAX;
        std::memcpy(at_, open_, GIF_SUB_BLOCK_MAX);
        at_ += GIF_SUB_BLOCK_MAX;
        openCount_ -= GIF_SUB_BLOCK_MAX;
        std::memcpy(open_, open_ + GIF_SUB_BLOCK_MAX, sizeof(uint64_t));
    }

    uint8_t* out_;
    uint8_t* at_;  // where the next sub-block's length byte goes
    // The open sub-block's data. An append stores 8 bytes and keeps at most 8, so up to 254 + 8
    // bytes are in use.
    uint8_t open_[GIF_SUB_BLOCK_MAX + 2 * sizeof(uint64_t)];
    size_t openCount_ = 0;
};

}  // namespace brushkit
