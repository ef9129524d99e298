// The pictures gif_bench encodes: smooth gradients, photograph-like fields, random pixels and
// drawings, all 500 x 250 and top line first. Integer arithmetic and raw mt19937 output only,
// so every machine makes the same pixels and the digests of their images hold everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gif_bench {

inline constexpr int32_t WIDTH = 500;
inline constexpr int32_t HEIGHT = 250;
inline constexpr int64_t PIXELS = int64_t{WIDTH} * HEIGHT;

struct Picture {
    std::string name;
    std::vector<uint8_t> pixels;  // WIDTH * HEIGHT palette indices, top line first
};

std::vector<Picture> benchPictures();

}  // namespace gif_bench
