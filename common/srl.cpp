// SRL encoder.
// The encoder works run by run: it finds where the value changes 64 pixels at a time with word
// operations and writes each run whole, literal stretches as block copies. Its output is byte
// for byte that of the pixel-by-pixel pass it replaces (see the tests' reference encoder).
#include "common/srl.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>

namespace {

constexpr int32_t MAX_COUNT = 255;  // the largest count byte
constexpr int32_t BLOCK = 64;       // pixels whose changes fit one mask word

constexpr uint64_t LOW_BITS = 0x0101010101010101ULL;
constexpr uint64_t LOW_SEVEN_BITS = 0x7F7F7F7F7F7F7F7FULL;
// Multiplying a word that holds 0 or 1 in each byte by this gathers the eight bytes' bits into
// its top byte, byte k into bit k; no two partial products meet, so nothing carries.
constexpr uint64_t GATHER = 0x0102040810204080ULL;

// Bit k of the result is set when q[k] differs from the pixel before it (q[-1], or `before`
// for k = 0), for k < n <= BLOCK; the other bits are clear. Reads only q[0] .. q[n - 1].
uint64_t changeMask(const uint8_t* q, int32_t n, uint8_t before) {
    uint64_t mask = 0;
    int32_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t carried = before;  // the pixel before the word, in the lowest byte
        for (; k + 8 <= n; k += 8) {
            uint64_t word;
            std::memcpy(&word, q + k, sizeof word);
            const uint64_t diff = word ^ ((word << 8) | carried);
            carried = word >> 56;
            // 1 in each byte of diff that is not 0 (exact: the sum never carries out of a byte).
            const uint64_t changed =
                ((((diff & LOW_SEVEN_BITS) + LOW_SEVEN_BITS) | diff) >> 7) & LOW_BITS;
            mask |= ((changed * GATHER) >> 56) << k;
        }
    }
    for (; k < n; ++k) {
        mask |= uint64_t{q[k] != (k == 0 ? before : q[k - 1])} << k;
    }
    return mask;
}

// The stream being written, in the states of the pixel-by-pixel pass: `pos` is the index of the
// open segment's count byte, `count` its count so far, `literal` its kind. Every write is
// checked against width * height: giving up there keeps small pictures inside the output
// buffer, and for pictures of 259 pixels or more the margin test always gives up first, so the
// check never changes their output.
class StreamWriter {
  public:
    StreamWriter(uint8_t* output, int64_t size)
        : output_(output), size_(size), limit_(size - SRL_MARGIN) {}

    // `length` >= 1 pixels of `value`, the first of them different from the pixel before it.
    bool run(uint8_t value, int64_t length) {
        if (literal_) {
            if (pos_ + count_ + 1 >= size_) {
                return false;
            }
            output_[pos_ + count_ + 1] = value;
            if (++count_ == MAX_COUNT) {
                closeFullLiteral();
            }
        } else if (!openLiteral(value)) {
            return false;
        }
        if (length == 1) {
            return true;
        }
        // The other pixels repeat the value; an open literal segment ends with it.
        if (literal_) {
            output_[pos_] = static_cast<uint8_t>(count_);
            pos_ += count_ + 1;
            literal_ = false;
            count_ = 0;
        }
        return repeat(length - 1);
    }

    // `length` pixels, each different from the pixel before it and from the one after it.
    bool singles(const uint8_t* pixels, int64_t length) {
        while (length > 0) {
            if (!literal_) {
                if (!openLiteral(*pixels)) {
                    return false;
                }
                ++pixels;
                --length;
                continue;
            }
            const int64_t taken = std::min<int64_t>(length, MAX_COUNT - count_);
            if (pos_ + count_ + taken >= size_) {
                return false;
            }
            std::memcpy(output_ + pos_ + count_ + 1, pixels, static_cast<size_t>(taken));
            count_ += taken;
            pixels += taken;
            length -= taken;
            if (count_ == MAX_COUNT) {
                closeFullLiteral();
            }
        }
        return true;
    }

    // The stream length, or 0 when the stream does not fit.
    int32_t finish() {
        if (count_ == 0) {
            return static_cast<int32_t>(pos_);  // the last segment is already closed
        }
        if (pos_ >= size_) {
            return 0;
        }
        output_[pos_] = static_cast<uint8_t>(count_);
        return static_cast<int32_t>(literal_ ? pos_ + count_ + 1 : pos_ + 1);
    }

  private:
    // Closes the open repeat segment and starts a literal one with `pixel`; then the margin test.
    bool openLiteral(uint8_t pixel) {
        if (pos_ + 2 >= size_) {
            return false;
        }
        output_[pos_] = static_cast<uint8_t>(count_);
        pos_ += 1;
        output_[pos_ + 1] = pixel;
        literal_ = true;
        count_ = 1;
        return pos_ < limit_;
    }

    // A literal segment of 255 bytes ends by itself; a repeat segment follows.
    void closeFullLiteral() {
        output_[pos_] = MAX_COUNT;  // below the literal bytes, which were checked
        pos_ += MAX_COUNT + 1;
        literal_ = false;
        count_ = 0;
    }

    // Adds `copies` to the open repeat segment. A full count closes it, and the run goes on
    // after an empty literal segment (FF 00 ...); each full count is followed by the margin test.
    bool repeat(int64_t copies) {
        count_ += copies;
        while (count_ >= MAX_COUNT) {
            if (pos_ >= size_) {
                return false;
            }
            output_[pos_] = MAX_COUNT;
            pos_ += 1;
            count_ -= MAX_COUNT;
            if (pos_ >= limit_) {
                return false;
            }
            if (count_ == 0) {
                literal_ = true;
                break;
            }
            if (pos_ >= size_) {
                return false;
            }
            output_[pos_] = 0;
            pos_ += 1;
        }
        return true;
    }

    uint8_t* const output_;
    const int64_t size_;   // width * height: no byte is written at or beyond this index
    const int64_t limit_;  // the margin test gives up when a new literal's count byte gets here
    int64_t pos_ = 0;
    int64_t count_ = 0;
    bool literal_ = true;  // an empty literal segment at 0 takes the first pixel
};

}  // namespace

int32_t encodeSrl(uint8_t* output, int32_t width, int32_t height, const uint8_t* pixels) {
    // A stream must be able to report its length; larger pictures have no stream.
    if (width <= 0 || height <= 0 || int64_t{width} * height > INT32_MAX) {
        return 0;
    }
    StreamWriter writer(output, int64_t{width} * height);

    // The open run: its value and the pixels of it seen so far. Picture order starts with the
    // last row in memory; its first pixel opens the first run.
    const uint8_t* const topRow = pixels + static_cast<ptrdiff_t>(height - 1) * width;
    uint8_t runValue = topRow[0];
    int64_t runLength = 0;
    uint8_t before = runValue;  // the pixel before the block, in picture order
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* const line = pixels + static_cast<ptrdiff_t>(height - 1 - row) * width;
        for (int32_t column = 0; column < width; column += BLOCK) {
            const uint8_t* const q = line + column;
            const int32_t n = std::min(BLOCK, width - column);
            uint64_t changes = changeMask(q, n, before);
            before = q[n - 1];
            int32_t counted = 0;  // pixels of the block already added to runs
            if (std::popcount(changes) > BLOCK / 2) [[unlikely]] {
                // A busy block: the single pixels between runs go out as block copies.
                while (changes != 0) {
                    const int32_t start = std::countr_zero(changes);
                    runLength += start - counted;
                    if (!writer.run(runValue, runLength)) {
                        return 0;
                    }
                    // Pixels start .. start + ones - 2 each differ from both neighbours.
                    const int32_t ones = std::countr_one(changes >> start);
                    if (ones > 1 && !writer.singles(q + start, ones - 1)) {
                        return 0;
                    }
                    counted = start + ones;
                    runValue = q[counted - 1];
                    runLength = 1;
                    changes = counted == BLOCK ? 0 : changes & (~uint64_t{0} << counted);
                }
            } else {
                while (changes != 0) {
                    const int32_t start = std::countr_zero(changes);
                    changes &= changes - 1;
                    runLength += start - counted;
                    if (!writer.run(runValue, runLength)) {
                        return 0;
                    }
                    counted = start + 1;
                    runValue = q[start];
                    runLength = 1;
                }
            }
            runLength += n - counted;
        }
    }
    if (!writer.run(runValue, runLength)) {
        return 0;
    }
    return writer.finish();
}
