// Splits the GIF code stream into data sub-blocks: a length byte, then up to 255 data bytes.
// Every byte is stored whole, so the output needs no clearing beforehand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/gif_format.h"

namespace brushkit {

class GifSubBlockWriter {
public:
    // `out` receives the first length byte. The caller provides room for every byte written.
    explicit GifSubBlockWriter(uint8_t* out) : out_(out) {}

    // Appends one data byte. A sub-block is closed with length 255 as soon as its 255th byte is
    // in, even when no byte follows.
    void put(uint8_t byte) {
        out_[pos_++] = byte;
        if (pos_ - blockStart_ == GIF_SUB_BLOCK_MAX + 1) {
            out_[blockStart_] = GIF_SUB_BLOCK_MAX;
            blockStart_ = pos_++;
        }
    }

    // Data bytes in the sub-block still open.
    size_t openCount() const { return pos_ - blockStart_ - 1; }

    // Writes the open sub-block's length byte when it holds data, then the block terminator and
    // the GIF trailer. Returns the number of bytes written from `out`, trailer included.
    size_t close() {
        if (openCount() == 0) {
            pos_ = blockStart_;
        } else {
            out_[blockStart_] = static_cast<uint8_t>(openCount());
        }
        out_[pos_++] = GIF_BLOCK_TERMINATOR;
        out_[pos_++] = GIF_TRAILER;
        return pos_;
    }

private:
    uint8_t* out_;
    size_t blockStart_ = 0;  // index of the open sub-block's length byte
    size_t pos_ = 1;         // index of the next data byte
};

}  // namespace brushkit
