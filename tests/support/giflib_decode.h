// A GIF in memory decoded by giflib: the independent reader that the tests, the GIF benchmark and
// the GIF fuzz target hold BK_MakeGif's images against. No GoogleTest here; each caller reports a
// failure its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brushkit_test {

struct DecodedGif {
    int width = 0;  // the logical screen
    int height = 0;
    int imageCount = 0;
    std::vector<uint8_t> colors;  // red, green, blue for each of the global table's entries
    // The first image (all zero and empty when there is none).
    int left = 0;
    int top = 0;
    int imageWidth = 0;
    int imageHeight = 0;
    bool interlaced = false;
    bool localColors = false;     // the image has its own colour table
    std::vector<uint8_t> pixels;  // imageWidth * imageHeight, top line first
};

// Decodes the `size` bytes at `gif`. When giflib reports an error, returns nothing and sets
// `error` to the failing giflib call and giflib's message.
std::optional<DecodedGif> decodeGif(const uint8_t* gif, size_t size, std::string& error);

}  // namespace brushkit_test
