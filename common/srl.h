// The SRL run-length codec shared by the server and the plug-in. Calls keep no state and
// touch only the buffers they are given.
#pragma once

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

// A linear frame in RAW layout (top row first).
struct LinearTarget {
    uint8_t* frame;
    void fill(int32_t index, int32_t count, uint8_t value) {
        std::memset(frame + index, value, count);
    }
    void copy(int32_t index, const uint8_t* bytes, int32_t count) {
        std::memcpy(frame + index, bytes, count);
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
    int32_t at = 0;     // next stream byte
    int32_t index = 0;  // next pixel in picture order; no target span ever passes capacity
    uint8_t remembered = 0;
    while (at < length) {
        const int32_t literal = stream[at++];
        if (literal != 0) {
            // A stream may end inside a literal segment: its bytes so far are still pixels.
            const int32_t available = literal < length - at ? literal : length - at;
            const int32_t room = capacity - index > 0 ? capacity - index : 0;
            const int32_t taken = available < room ? available : room;
            if (taken > 0) {
                target.copy(index, stream + at, taken);
                index += taken;
            }
            if (taken < available) {
                return true;
            }
            at += available;
            if (available < literal) {
                return false;
            }
            remembered = stream[at - 1];
        }
        if (at >= length) {
            break;
        }
        const int32_t repeat = stream[at++];
        const int32_t room = capacity - index > 0 ? capacity - index : 0;
        const int32_t taken = repeat < room ? repeat : room;
        if (taken > 0) {
            target.fill(index, taken, remembered);
            index += taken;
        }
        if (taken < repeat) {
            return true;
        }
    }
    return false;
}
