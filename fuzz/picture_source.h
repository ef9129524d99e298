// Pictures made from fuzz input: runs, noise over a small or full alphabet, or the input's own
// bytes. Random bytes alone almost never repeat a pixel, so runs have a form of their own.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_pictures {

// `count` pixels in picture order.
inline std::vector<uint8_t> makePicture(FuzzedDataProvider& input, size_t count) {
    std::vector<uint8_t> picture;
    picture.reserve(count);
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: {
            // Runs of any length, each a value and a count; the last value fills the rest.
            uint8_t value = 0;
            while (picture.size() < count && input.remaining_bytes() > 0) {
                value = input.ConsumeIntegral<uint8_t>();
                const size_t length = input.ConsumeIntegralInRange<size_t>(1, 600);
                picture.insert(picture.end(), std::min(length, count - picture.size()), value);
            }
            picture.resize(count, value);
            break;
        }
        case 1: {
            // Noise over `alphabet` values, each pixel kept with some chance (which makes runs).
            const unsigned alphabet = input.ConsumeIntegralInRange<unsigned>(1, 256);
            const unsigned keep = input.ConsumeIntegralInRange<unsigned>(0, 15);
            uint64_t state = input.ConsumeIntegral<uint64_t>() | 1;
            uint8_t pixel = 0;
            for (size_t i = 0; i < count; ++i) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                if ((state >> 60) >= keep) {
                    pixel = static_cast<uint8_t>((state >> 8) % alphabet);
                }
                picture.push_back(pixel);
            }
            break;
        }
        default: {
            // The input's bytes, repeated as often as needed.
            const std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();
            for (size_t i = 0; i < count; ++i) {
                picture.push_back(bytes.empty() ? 0 : bytes[i % bytes.size()]);
            }
            break;
        }
    }
    return picture;
}

}  // namespace fuzz_pictures
