// The SRL run-length codec shared by the server and the plug-in. Calls keep no state and
// touch only the buffers they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The encoder gives up when the count byte of a new literal segment would stand at index
// width * height - SRL_MARGIN or beyond.
inline constexpr int32_t SRL_MARGIN = 301;

// Encodes a width x height picture whose rows are stored bottom-up (the first `width` bytes of
// `pixels` are the bottom line) into `output`, which holds at least width * height bytes.
// Returns the stream length, or 0 when the stream would not fit (the encoder gave up) or the
// picture is empty. Never writes at or beyond index width * height of `output`.
int32_t encodeSrl(uint8_t* output, int32_t width, int32_t height, const uint8_t* pixels);

// A decode target receives pixels in picture order (top row first) as spans:
//   void fill(int32_t index, int32_t count, uint8_t value);
//   void copy(int32_t index, const uint8_t* bytes, int32_t count);
// decodeSrl never passes a span that reaches past the capacity it was given.

namespace srl_detail {

// Exact span writes: no byte outside [p, p + count) is touched. Spans of up to 32 bytes, the
// common case in drawings, cost a few stores instead of a library call.
inline void fillBytes(uint8_t* p, int32_t count, uint8_t value) {
    if (count >= 8) {
        const uint64_t pattern = 0x0101010101010101ULL * value;
        if (count > 32) {
            // Spans are at most 256 pixels: words, the last one ending with the span.
            uint8_t* const last = p + count - 8;
            for (; p < last; p += 8) {
                std::memcpy(p, &pattern, 8);
            }
            std::memcpy(last, &pattern, 8);
            return;
        }
        // Four words, evenly spread, cover up to 32 bytes.
        const int32_t step = (count - 6) / 3;  // rounded up: no gap wider than a word
        std::memcpy(p, &pattern, 8);
        std::memcpy(p + step, &pattern, 8);
        std::memcpy(p + count - 8 - step, &pattern, 8);
        std::memcpy(p + count - 8, &pattern, 8);
        return;
    }
    if (count >= 4) {
        const uint32_t pattern = 0x01010101U * value;
        std::memcpy(p, &pattern, 4);
        std::memcpy(p + count - 4, &pattern, 4);
        return;
    }
    if (count > 0) {
        p[0] = value;
        p[count / 2] = value;
        p[count - 1] = value;
    }
}

inline void copyBytes(uint8_t* p, const uint8_t* bytes, int32_t count) {
    if (count >= 8) {
        if (count > 16) {
            std::memcpy(p, bytes, static_cast<size_t>(count));
            return;
        }
        uint64_t head;
        uint64_t tail;
        std::memcpy(&head, bytes, 8);
        std::memcpy(&tail, bytes + count - 8, 8);
        std::memcpy(p, &head, 8);
        std::memcpy(p + count - 8, &tail, 8);
        return;
    }
    if (count >= 4) {
        uint32_t head;
        uint32_t tail;
        std::memcpy(&head, bytes, 4);
        std::memcpy(&tail, bytes + count - 4, 4);
        std::memcpy(p, &head, 4);
        std::memcpy(p + count - 4, &tail, 4);
        return;
    }
    if (count > 0) {
        p[0] = bytes[0];
        p[count / 2] = bytes[count / 2];
        p[count - 1] = bytes[count - 1];
    }
}

}  // namespace srl_detail

// A linear frame in RAW layout (top row first).
struct LinearTarget {
    uint8_t* frame;
    void fill(int32_t index, int32_t count, uint8_t value) {
        srl_detail::fillBytes(frame + index, count, value);
    }
    void copy(int32_t index, const uint8_t* bytes, int32_t count) {
        srl_detail::copyBytes(frame + index, bytes, count);
    }
};

// A host screen: rows stored bottom-up, `width` bytes apart. Pixel i in picture order is the
// byte (height - 1 - i / width) * width + i % width.
struct BottomUpTarget {
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    void fill(int32_t index, int32_t count, uint8_t value);
    void copy(int32_t index, const uint8_t* bytes, int32_t count);
};

// Spans are split at row ends; the row and column of each span's start cost one division.
inline void BottomUpTarget::fill(int32_t index, int32_t count, uint8_t value) {
    int32_t row = index / width;
    int32_t column = index % width;
    while (count > 0) {
        const int32_t span = count < width - column ? count : width - column;
        srl_detail::fillBytes(pixels + static_cast<ptrdiff_t>(height - 1 - row) * width + column,
                              span, value);
        count -= span;
        ++row;
        column = 0;
    }
}

inline void BottomUpTarget::copy(int32_t index, const uint8_t* bytes, int32_t count) {
    int32_t row = index / width;
    int32_t column = index % width;
    while (count > 0) {
        const int32_t span = count < width - column ? count : width - column;
        srl_detail::copyBytes(pixels + static_cast<ptrdiff_t>(height - 1 - row) * width + column,
                              bytes, span);
        bytes += span;
        count -= span;
        ++row;
        column = 0;
    }
}

// Decodes `length` stream bytes into `target`, which holds `capacity` pixels. Returns true
// (overflow) when the stream holds more pixels than fit; decoding then stops and the pixels
// written so far stay. Pixels the stream does not reach are left untouched.
template <class Target>
bool decodeSrl(const uint8_t* stream, int32_t length, int32_t capacity, Target& target);

// The stream alternates a literal segment (count byte L, then L pixel bytes) with a repeat
// segment (one count byte R: R more copies of the remembered value, the last byte of the most
// recent literal segment that held any). The remembered value starts at 0, so a stream that
// opens with an empty literal repeats 0.
template <class Target>
bool decodeSrl(const uint8_t* stream, int32_t length, int32_t capacity, Target& target) {
    int32_t at = 0;     // next stream byte: the count byte of a literal segment
    int32_t index = 0;  // next pixel in picture order
    uint8_t remembered = 0;
    // The last byte of a literal segment goes out with the repeats after it, as one fill.
    //
    // Fast part: a whole segment pair (at most 257 bytes, 510 pixels) lies inside both the
    // stream and the target, so it needs no checks. The single-byte literal, by far the most
    // common in drawings, is taken without waiting for its count byte: the next position does
    // not depend on a loaded value, and segments overlap in the processor.
    while (length - at >= 257 && capacity - index >= 510) {  // at <= length, index <= capacity
        const int32_t literal = stream[at];
        if (literal == 1) {
            remembered = stream[at + 1];
            const int32_t pixels = 1 + stream[at + 2];
            at += 3;
            target.fill(index, pixels, remembered);
            index += pixels;
            continue;
        }
        int32_t held = 0;
        if (literal != 0) {
            if (literal > 1) {
                target.copy(index, stream + at + 1, literal - 1);
                index += literal - 1;
            }
            remembered = stream[at + literal];
            held = 1;
        }
        at += literal + 1;
        const int32_t pixels = held + stream[at++];
        if (pixels > 0) {
            target.fill(index, pixels, remembered);
            index += pixels;
        }
    }
    // Checked part: the stream may end anywhere, and the target may fill up.
    auto room = [&] { return capacity - index > 0 ? capacity - index : 0; };
    while (at < length) {
        const int32_t literal = stream[at++];
        int32_t held = 0;
        if (literal != 0) {
            if (literal > length - at) {
                // The stream ends inside this literal segment: its bytes so far are pixels.
                const int32_t available = length - at;
                const int32_t taken = available < room() ? available : room();
                if (taken > 0) {
                    target.copy(index, stream + at, taken);
                }
                return taken < available;
            }
            const int32_t copied = literal - 1;
            const int32_t taken = copied < room() ? copied : room();
            if (taken > 0) {
                target.copy(index, stream + at, taken);
                index += taken;
            }
            if (taken < copied) {
                return true;
            }
            at += literal;
            remembered = stream[at - 1];
            held = 1;
        }
        const int32_t pixels = held + (at < length ? stream[at++] : 0);
        const int32_t taken = pixels < room() ? pixels : room();
        if (taken > 0) {
            target.fill(index, taken, remembered);
            index += taken;
        }
        if (taken < pixels) {
            return true;
        }
    }
    return false;
}
