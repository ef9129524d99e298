// The SRL format read and written the plain way, one byte and one pixel at a time, for the
// fuzz targets to hold the codec against. Pictures here are in picture order (top row first).
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "common/srl.h"

namespace fuzz_reference {

// Decodes `length` bytes into `pixels`. True (overflow) when a pixel did not fit; the pixels
// before it stay written, and pixels the stream does not reach keep their values.
inline bool decodeSrl(const uint8_t* stream, int32_t length, std::span<uint8_t> pixels) {
    enum class Phase { count, literal, repeat };
    Phase phase = Phase::count;
    size_t next = 0;
    int literalCount = 0;
    int literalTaken = 0;
    uint8_t remembered = 0;  // before any literal byte: 0
    for (int32_t at = 0; at < length; ++at) {
        const uint8_t b = stream[at];
        switch (phase) {
            case Phase::count:
                literalCount = b;
                literalTaken = 0;
                phase = b != 0 ? Phase::literal : Phase::repeat;
                break;
            case Phase::literal:
                if (next >= pixels.size()) {
                    return true;
                }
                pixels[next++] = b;
                if (++literalTaken == literalCount) {
                    remembered = b;
                    phase = Phase::repeat;
                }
                break;
            case Phase::repeat:
                for (int k = 0; k < b; ++k) {
                    if (next >= pixels.size()) {
                        return true;
                    }
                    pixels[next++] = remembered;
                }
                phase = Phase::count;
                break;
        }
    }
    return false;
}

// What the pixel-by-pixel encoder writes with an output buffer of unbounded size.
struct Stream {
    std::vector<uint8_t> bytes;  // the stream (its length is bytes.size())
    bool gaveUp = false;         // the margin test gave up
    int64_t highestWrite = -1;   // the highest output index written, stream or not
};

inline Stream encodeSrl(std::span<const uint8_t> picture) {
    Stream out;
    out.bytes.reserve(picture.size() + 4);
    const auto put = [&](int64_t index, int64_t value) {
        if (index >= static_cast<int64_t>(out.bytes.size())) {
            out.bytes.resize(static_cast<size_t>(index) + 1);
        }
        out.bytes[static_cast<size_t>(index)] = static_cast<uint8_t>(value);
        out.highestWrite = std::max(out.highestWrite, index);
    };
    const int64_t size = static_cast<int64_t>(picture.size());
    enum class Phase { first, literal, repeat };
    Phase phase = Phase::first;
    int64_t pos = 0;
    int64_t n = 0;
    uint8_t prev = 0;
    for (const uint8_t c : picture) {
        bool marginTest = false;
        if (phase == Phase::first) {
            put(pos + 1, c);
            n = 1;
            phase = Phase::literal;
        } else if (phase == Phase::literal && c == prev) {
            put(pos, n);
            pos += n + 1;
            phase = Phase::repeat;
            n = 1;
        } else if (phase == Phase::literal) {
            put(pos + n + 1, c);
            if (++n == 255) {
                put(pos, 255);
                pos += 256;
                phase = Phase::repeat;
                n = 0;
            }
        } else if (c == prev) {
            if (++n == 255) {
                put(pos, 255);
                pos += 1;
                phase = Phase::literal;
                n = 0;
                marginTest = true;
            }
        } else {
            put(pos, n);
            pos += 1;
            put(pos + 1, c);
            n = 1;
            phase = Phase::literal;
            marginTest = true;
        }
        if (marginTest && pos >= size - SRL_MARGIN) {
            out.gaveUp = true;
            return out;
        }
        prev = c;
    }
    int64_t length = pos;
    if (n != 0) {
        put(pos, n);
        length = phase == Phase::literal ? pos + n + 1 : pos + 1;
    }
    out.bytes.resize(static_cast<size_t>(length));
    return out;
}

}  // namespace fuzz_reference
