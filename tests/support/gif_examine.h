// Reading GIF bytes without the encoder's help: giflib's decoder, a parser of the data
// sub-blocks, and a reader of the LZW code stream that follows a decoder's code-width rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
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

// Decodes the codes of readLzwCodes as an LZW decoder does: a clear code empties the table, the
// first code after it adds nothing, every later code adds the previous string plus the first
// pixel of its own, up to code 4095.
struct LzwDecoding {
    std::vector<uint8_t> pixels;
    // True when some code added a string the table already held. A greedy encoder, which always
    // emits the longest string it knows, never makes a decoder do that.
    bool addedAKnownString = false;
    // True when a code named no string the decoder knows.
    bool invalidCode = false;
};
LzwDecoding decodeLzwCodes(const std::vector<LzwCode>& codes);

}  // namespace brushkit_test
