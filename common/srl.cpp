// SRL encoder and screen target.
// The encoder measures whole runs and whole stretches of changing pixels eight at a time, and
// writes literal bytes as block copies; its output is the same as that of a pixel-by-pixel pass.
#include "common/srl.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>

namespace {

constexpr int32_t MAX_COUNT = 255;  // the largest count byte

// Word-at-a-time scans need the first pixel in the lowest byte of a loaded word.
constexpr bool WORD_SCAN = std::endian::native == std::endian::little;
constexpr uint64_t LOW_BITS = 0x0101010101010101ULL;
constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;

uint64_t loadWord(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The number of leading pixels of [p, end) equal to `value`.
ptrdiff_t runOf(const uint8_t* p, const uint8_t* end, uint8_t value) {
    const uint8_t* const start = p;
    if constexpr (WORD_SCAN) {
        const uint64_t pattern = LOW_BITS * value;
        while (end - p >= 8) {
            const uint64_t diff = loadWord(p) ^ pattern;
            if (diff != 0) {
                return (p - start) + std::countr_zero(diff) / 8;
            }
            p += 8;
        }
    }
    while (p < end && *p == value) {
        ++p;
    }
    return p - start;
}

// The number of leading pixels of [p, end) that each differ from the pixel before them; the
// pixel before p is `before`.
ptrdiff_t changingRun(const uint8_t* p, const uint8_t* end, uint8_t before) {
    if (p == end || *p == before) {
        return 0;
    }
    const uint8_t* q = p + 1;  // from here on the pixel before q is q[-1]
    if constexpr (WORD_SCAN) {
        while (end - q >= 8) {
            const uint64_t diff = loadWord(q) ^ loadWord(q - 1);
            // The lowest flagged byte is the first zero byte of diff (exact for the lowest one).
            const uint64_t zeroBytes = (diff - LOW_BITS) & ~diff & HIGH_BITS;
            if (zeroBytes != 0) {
                return (q - p) + std::countr_zero(zeroBytes) / 8;
            }
            q += 8;
        }
    }
    while (q < end && *q != q[-1]) {
        ++q;
    }
    return q - p;
}

// One encoding pass. The stream state is that of the pixel-by-pixel algorithm: `pos` is the
// index of the open segment's count byte, `count` its count so far, `prev` the previous pixel
// in picture order (in a repeat segment, the remembered value).
class Encoder {
  public:
    Encoder(uint8_t* output, int32_t width, int32_t height, const uint8_t* pixels)
        : output_(output),
          size_(int64_t{width} * height),
          limit_(size_ - SRL_MARGIN),
          pixels_(pixels),
          width_(width),
          height_(height) {
        enterRow(0);
    }

    int32_t encode() {
        prev_ = *next_++;
        if (!put(1, prev_)) {
            return 0;
        }
        count_ = 1;
        while (morePixels()) {
            if (!(literal_ ? extendLiteral() : extendRepeat())) {
                return 0;
            }
        }
        return finish();
    }

  private:
    void enterRow(int64_t row) {
        row_ = row;
        next_ = pixels_ + static_cast<ptrdiff_t>((height_ - 1 - row) * width_);
        rowEnd_ = next_ + width_;
    }

    // True while pixels remain; moves on to the next row when the current one is used up.
    bool morePixels() {
        if (next_ == rowEnd_) {
            if (row_ + 1 >= height_) {
                return false;
            }
            enterRow(row_ + 1);
        }
        return true;
    }

    // Every write goes through here or copyLiteral. Giving up instead of writing at or beyond
    // width * height keeps small pictures inside the output buffer; for pictures of 259 pixels
    // or more the margin test always gives up first, so it never changes their output.
    bool put(int64_t index, int32_t value) {
        if (index >= size_) {
            return false;
        }
        output_[index] = static_cast<uint8_t>(value);
        return true;
    }

    bool copyLiteral(ptrdiff_t length) {
        if (pos_ + count_ + length >= size_) {
            return false;
        }
        std::memcpy(output_ + pos_ + count_ + 1, next_, static_cast<size_t>(length));
        return true;
    }

    // Phase literal: append pixels that differ from their predecessor. The segment closes when
    // it holds 255 bytes, or when a pixel repeats the previous one (that pixel is then the first
    // copy of the repeat segment).
    bool extendLiteral() {
        for (;;) {
            const ptrdiff_t span = std::min<ptrdiff_t>(rowEnd_ - next_, MAX_COUNT - count_);
            const ptrdiff_t taken = changingRun(next_, next_ + span, prev_);
            if (taken > 0) {
                if (!copyLiteral(taken)) {
                    return false;
                }
                count_ += static_cast<int32_t>(taken);
                next_ += taken;
                prev_ = next_[-1];
            }
            if (count_ == MAX_COUNT) {
                output_[pos_] = MAX_COUNT;  // below the bytes copyLiteral checked
                pos_ += MAX_COUNT + 1;
                literal_ = false;
                count_ = 0;
                return true;
            }
            if (taken < span) {
                break;
            }
            if (!morePixels()) {
                return true;
            }
        }
        if (!put(pos_, count_)) {
            return false;
        }
        pos_ += count_ + 1;
        literal_ = false;
        count_ = 1;
        ++next_;
        return true;
    }

    // Phase repeat: take the whole run of prev, across row ends, then spend it in counts of at
    // most 255; a run goes on after a full count through an empty literal segment (FF 00 ...).
    bool extendRepeat() {
        int64_t run = 0;
        while (morePixels()) {
            const ptrdiff_t same = runOf(next_, rowEnd_, prev_);
            run += same;
            next_ += same;
            if (next_ != rowEnd_) {
                break;
            }
        }
        while (run > 0) {
            const int64_t taken = std::min<int64_t>(run, MAX_COUNT - count_);
            count_ += static_cast<int32_t>(taken);
            run -= taken;
            if (count_ == MAX_COUNT) {
                if (!put(pos_, MAX_COUNT)) {
                    return false;
                }
                pos_ += 1;
                literal_ = true;
                count_ = 0;
                if (pos_ >= limit_) {
                    return false;
                }
                if (run > 0) {
                    if (!put(pos_, 0)) {
                        return false;
                    }
                    pos_ += 1;
                    literal_ = false;
                    count_ = 1;
                    run -= 1;
                }
            }
        }
        if (literal_ || !morePixels()) {
            return true;
        }
        // The run ended on a different pixel: it opens the next literal segment.
        const uint8_t pixel = *next_++;
        if (!put(pos_, count_)) {
            return false;
        }
        pos_ += 1;
        if (!put(pos_ + 1, pixel)) {
            return false;
        }
        literal_ = true;
        count_ = 1;
        prev_ = pixel;
        return pos_ < limit_;
    }

    int32_t finish() {
        if (count_ == 0) {
            return static_cast<int32_t>(pos_);  // the last segment is already closed
        }
        if (!put(pos_, count_)) {
            return 0;
        }
        return static_cast<int32_t>(literal_ ? pos_ + count_ + 1 : pos_ + 1);
    }

    uint8_t* const output_;
    const int64_t size_;   // width * height: no byte is written at or beyond this index
    const int64_t limit_;  // the margin test gives up when a count byte would stand here
    int64_t pos_ = 0;
    int32_t count_ = 0;
    bool literal_ = true;
    uint8_t prev_ = 0;

    const uint8_t* const pixels_;
    const int64_t width_;
    const int64_t height_;
    int64_t row_ = 0;  // in picture order: row 0 is the top row, the last in memory
    const uint8_t* next_ = nullptr;
    const uint8_t* rowEnd_ = nullptr;
};

}  // namespace

int32_t encodeSrl(uint8_t* output, int32_t width, int32_t height, const uint8_t* pixels) {
    // A stream must be able to report its length; larger pictures have no stream.
    if (width <= 0 || height <= 0 || int64_t{width} * height > INT32_MAX) {
        return 0;
    }
    return Encoder(output, width, height, pixels).encode();
}

void BottomUpTarget::fill(int32_t index, int32_t count, uint8_t value) {
    int32_t row = index / width;
    int32_t column = index % width;
    while (count > 0) {
        const int32_t span = std::min(count, width - column);
        std::memset(pixels + static_cast<ptrdiff_t>(height - 1 - row) * width + column, value,
                    static_cast<size_t>(span));
        count -= span;
        ++row;
        column = 0;
    }
}

void BottomUpTarget::copy(int32_t index, const uint8_t* bytes, int32_t count) {
    int32_t row = index / width;
    int32_t column = index % width;
    while (count > 0) {
        const int32_t span = std::min(count, width - column);
        std::memcpy(pixels + static_cast<ptrdiff_t>(height - 1 - row) * width + column, bytes,
                    static_cast<size_t>(span));
        bytes += span;
        count -= span;
        ++row;
        column = 0;
    }
}
