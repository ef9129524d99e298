// Packs LZW codes into bytes in GIF order, least significant bit first, and hands completed
// bytes to the sub-block writer.
#pragma once

#include <cassert>
#include <cstdint>

#include "plugin/gif_sub_block_writer.h"

namespace brushkit {

class GifBitPacker {
  public:
    explicit GifBitPacker(GifSubBlockWriter& out) : out_(out) {}

    // Appends `code` in `width` bits; the code fits in them and width is at most 32. A width of
    // 0 appends nothing, so a caller can mask a code away without a branch.
    void put(uint32_t code, int32_t width) {
        assert(width >= 32 || (code >> width) == 0);
        bits_ |= static_cast<uint64_t>(code) << count_;
        count_ += width;
        out_.putBytes(bits_, count_ >> 3);
        bits_ >>= count_ & ~7;
        count_ &= 7;
    }

    // Ends the code stream. The byte being filled belongs to the open sub-block when it holds
    // bits, and also when the stream ended on a byte boundary inside a sub-block that already
    // has data: that sub-block then carries one more byte, which is 0. Decoders stop at the end
    // code and never read it.
    void finish() {
        if (count_ > 0 || out_.openCount() > 0) {
            out_.put(static_cast<uint8_t>(bits_));
        }
        bits_ = 0;
        count_ = 0;
    }

  private:
    GifSubBlockWriter& out_;
    uint64_t bits_ = 0;  // pending bits, the oldest in bit 0
    int32_t count_ = 0;  // number of pending bits, below 8 between calls
};

}  // namespace brushkit
