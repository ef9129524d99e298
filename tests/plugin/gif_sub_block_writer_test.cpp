// The sub-block writer alone: length bytes every 255 data bytes, and the closing of the last
// sub-block with the block terminator and the trailer.
#include "plugin/gif_sub_block_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace brushkit {
namespace {

// Fill byte for the output buffer: any byte still equal to it after close was never written by the
// writer.
constexpr uint8_t UNTOUCHED = 0xCC;

TEST(GifSubBlockWriter, SplitsDataIntoSubBlocksOf255AndClosesWithTerminatorAndTrailer) {
    // Counts at the sub-block edges: 0 gives only the two closing bytes, 255 one full sub-block,
    // 256 a full one and a one-byte one, 510 two full ones, 511 two full ones and one byte.
    const size_t counts[] = {0, 1, 254, 255, 256, 510, 511};
    for (const size_t count : counts) {
        // Room for the data, one length byte per 255 data bytes, and spare bytes: 511 gives 511 +
        // 2 + 8 = 521, and the stream needs 511 + 3 + 2 = 516.
        std::vector<uint8_t> out(count + count / 255 + 8, UNTOUCHED);
        GifSubBlockWriter writer(out.data());
        for (size_t i = 0; i < count; ++i) {
            writer.put(static_cast<uint8_t>(i + 1));
        }
        const size_t written = writer.close();

        std::vector<uint8_t> expected;
        // Data byte i is i + 1 cut to eight bits, so for 256 bytes the second sub-block holds
        // length 1 and the value 0.
        for (size_t start = 0; start < count; start += 255) {
            const size_t length = std::min<size_t>(255, count - start);
            expected.push_back(static_cast<uint8_t>(length));
            for (size_t i = start; i < start + length; ++i) {
                expected.push_back(static_cast<uint8_t>(i + 1));
            }
        }
        // Block terminator 0x00, then the GIF trailer 0x3B.
        expected.insert(expected.end(), {0x00, 0x3B});
        ASSERT_EQ(written, expected.size()) << count << " bytes";
        // Padding with UNTOUCHED makes the comparison also check that nothing was written past the
        // returned count.
        expected.resize(out.size(), UNTOUCHED);
        EXPECT_EQ(out, expected) << count << " bytes";
    }
}

TEST(GifSubBlockWriter, ClosesAFullSubBlockAsSoonAsIts255thByteIsIn) {
    std::vector<uint8_t> out(260, UNTOUCHED);
    GifSubBlockWriter writer(out.data());
    for (int i = 0; i < 255; ++i) {
        writer.put(0);
    }
    // The 255th put already writes the length byte 0xFF in front of its data, before any close,
    // and leaves no byte open.
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(writer.openCount(), 0u);
}

}  // namespace
}  // namespace brushkit
