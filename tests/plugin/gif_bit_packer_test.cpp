// The bit packer with its sub-block writer: codes least significant bit first across bytes, and
// the byte being filled when the code stream ends.
#include "plugin/gif_bit_packer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace brushkit {
namespace {

constexpr uint8_t UNTOUCHED = 0xFF;

// Packs (code, width) pairs, finishes, and returns the sub-blocks with terminator and trailer.
// The output starts as all ones, so a byte that is ORed instead of stored shows.
std::vector<uint8_t> pack(const std::vector<std::pair<uint32_t, int32_t>>& codes) {
    std::vector<uint8_t> out(1024, UNTOUCHED);
    GifSubBlockWriter writer(out.data());
    GifBitPacker packer(writer);
    for (const auto& [code, width] : codes) {
        packer.put(code, width);
    }
    packer.finish();
    out.resize(writer.close());
    return out;
}

TEST(GifBitPacker, PacksCodesLeastSignificantBitFirst) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, int32_t>> codes;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"clear, 7, end", {{256, 9}, {7, 9}, {257, 9}}, {0x04, 0x00, 0x0F, 0x04, 0x04, 0x00, 0x3B}},
        {"seven 9-bit codes",
         {{256, 9}, {1, 9}, {2, 9}, {258, 9}, {260, 9}, {2, 9}, {257, 9}},
         {0x08, 0x00, 0x03, 0x08, 0x10, 0x48, 0x50, 0x40, 0x40, 0x00, 0x3B}},
        {"mixed widths", {{0xABC, 12}, {5, 3}, {0x1F, 5}}, {0x03, 0xBC, 0xDA, 0x0F, 0x00, 0x3B}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pack(c.codes), c.expected) << c.what;
    }
}

// On a byte boundary inside a sub-block, the sub-block takes one more byte, which is 0.
TEST(GifBitPacker, StreamEndingOnAByteBoundaryAddsAZeroByte) {
    EXPECT_EQ(pack({{0xAB, 8}, {0xCD, 8}}),
              (std::vector<uint8_t>{0x03, 0xAB, 0xCD, 0x00, 0x00, 0x3B}));
    EXPECT_EQ(pack({{0x1FF, 9}, {0x7F, 7}}),
              (std::vector<uint8_t>{0x03, 0xFF, 0xFF, 0x00, 0x00, 0x3B}));
}

// A stream that ends with the 255th byte of a sub-block adds nothing after it.
TEST(GifBitPacker, StreamEndingWithAFullSubBlockAddsNothing) {
    std::vector<std::pair<uint32_t, int32_t>> codes;
    std::vector<uint8_t> expected{0xFF};
    for (int i = 0; i < 255; ++i) {
        codes.emplace_back(i, 8);
        expected.push_back(static_cast<uint8_t>(i));
    }
    expected.insert(expected.end(), {0x00, 0x3B});
    EXPECT_EQ(pack(codes), expected);
    EXPECT_EQ(pack({}), (std::vector<uint8_t>{0x00, 0x3B}));
}

}  // namespace
}  // namespace brushkit
