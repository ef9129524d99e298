// Reading GIF bytes without the encoder's help: giflib's decoder, a parser of the data
// sub-blocks, and a reader of the LZW code stream that follows a decoder's code-width rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace brushkit_test {

struct DecodedGif {
    int width = 0;
    int height = 0;
    int imageCount = 0;
    std::vector<uint8_t> colors;  // red, green, blue for each of the global table's entries
    std::vector<uint8_t> pixels;  // the first image, top line first
};

// Decodes with giflib; adds a test failure and returns nothing when giflib reports an error.
std::optional<DecodedGif> decodeWithGiflib(const std::vector<uint8_t>& gif);

// The image data of a GIF whose data sub-blocks start at `offset`.
struct ImageData {
    std::vector<size_t> blockLengths;  // the length byte of every sub-block before the terminator
    std::vector<uint8_t> data;         // their data bytes, joined
    size_t end = 0;                    // offset just past the block terminator; 0 if none
};
ImageData readImageData(const std::vector<uint8_t>& gif, size_t offset);

struct LzwCode {
    uint32_t code;
    int width;      // bits
    size_t endBit;  // bit offset in the joined data just past the code
};

// The codes of an 8-bit LZW stream up to and including the end code, or up to the end of the
// data. A decoder adds a table entry for every code after the first that follows a clear code,
// and reads each code wide enough for the next entry, at most 12 bits. The end code alone may come
// one bit narrower, right where the width grows: the last data code adds no entry.
std::vector<LzwCode> readLzwCodes(const std::vector<uint8_t>& data);

}  // namespace brushkit_test
