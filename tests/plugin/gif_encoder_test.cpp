// BK_MakeGif through the export. Expected bytes are the literal images below; everything else is
// checked with giflib's decoder and with an independent reading of the code stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_host.h"
#include "support/gif_examine.h"
#include "support/test_pictures.h"

namespace brushkit_test {
namespace {

constexpr int32_t SCREEN = 1;
constexpr uint8_t UNTOUCHED = 0xFF;
constexpr int32_t SIZE_BEFORE = -9;
constexpr size_t DATA_OFFSET = 792;  // the first sub-block's length byte
constexpr uint32_t CLEAR = 256;
constexpr uint32_t END = 257;

class GifEncoder : public testing::Test {
  protected:
    // Calls BK_MakeGif on `screen` with a buffer of BK_GIF_CAPACITY bytes, all UNTOUCHED before.
    int32_t makeGif(FakeScreen& screen) {
        host.addScreen(SCREEN, screen);
        buffer.assign(BK_GIF_CAPACITY(std::max(screen.width(), 1), std::max(screen.height(), 1)),
                      UNTOUCHED);
        size = SIZE_BEFORE;
        return host.call(brushkit().makeGif, {SCREEN, buffer.data(), &size});
    }
    // The image BK_MakeGif reported.
    std::vector<uint8_t> image() const {
        EXPECT_GT(size, 0);
        EXPECT_LE(static_cast<size_t>(size), buffer.size());
        return {buffer.begin(),
                buffer.begin() + std::clamp<std::ptrdiff_t>(size, 0, buffer.size())};
    }

    FakeHost host;
    std::vector<uint8_t> buffer;
    int32_t size = 0;
};

// Header, screen descriptor, a colour table from an all-zero palette and the image descriptor.
std::vector<uint8_t> headersForBlackPalette(uint8_t width, uint8_t height) {
    std::vector<uint8_t> bytes{'G', 'I', 'F', '8', '7', 'a', width, 0, height, 0, 0xF7, 0, 0};
    bytes.resize(13 + 768, 0);
    bytes.insert(bytes.end(), {0x2C, 0, 0, 0, 0, width, 0, height, 0, 0x00});
    return bytes;
}

TEST_F(GifEncoder, SmallPicturesGiveTheLiteralImages) {
    struct Case {
        const char* what;
        uint8_t width, height;
        std::vector<uint8_t> picture;
        std::vector<uint8_t> imageData;  // from offset 791
    };
    const Case cases[] = {
        {"1 x 1 of index 7", 1, 1, {7}, {0x08, 0x04, 0x00, 0x0F, 0x04, 0x04, 0x00, 0x3B}},
        {"4 x 2 of 1, 2, 1, 2",
         4,
         2,
         {1, 2, 1, 2, 1, 2, 1, 2},
         {0x08, 0x08, 0x00, 0x03, 0x08, 0x10, 0x48, 0x50, 0x40, 0x40, 0x00, 0x3B}},
    };
    for (const Case& c : cases) {
        FakeScreen screen(c.width, c.height);
        screen.setPicture(c.picture);
        host.errorCode = 0;
        EXPECT_EQ(makeGif(screen), 0) << c.what;

        std::vector<uint8_t> expected = headersForBlackPalette(c.width, c.height);
        expected.insert(expected.end(), c.imageData.begin(), c.imageData.end());
        EXPECT_EQ(size, static_cast<int32_t>(expected.size())) << c.what;
        expected.resize(buffer.size(), UNTOUCHED);
        EXPECT_EQ(buffer, expected) << c.what;
    }
    EXPECT_EQ(size, 803);
}

TEST_F(GifEncoder, ColourTableIsThePaletteWithBlueAndRedSwapped) {
    FakeScreen screen(2, 2);
    for (int i = 0; i < 256; ++i) {
        const uint8_t entry[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i ^ 0x5A),
                                  static_cast<uint8_t>(255 - i), 0x77};
        std::copy(entry, entry + 4, screen.palette().begin() + 4 * i);
    }
    const uint8_t entryOne[4] = {0x10, 0x20, 0x30, 0x00};
    std::copy(entryOne, entryOne + 4, screen.palette().begin() + 4);
    makeGif(screen);
    const std::vector<uint8_t> gif = image();
    EXPECT_EQ(std::vector<uint8_t>(gif.begin() + 16, gif.begin() + 19),
              (std::vector<uint8_t>{0x30, 0x20, 0x10}));

    std::vector<uint8_t> expected;
    for (int i = 0; i < 256; ++i) {
        const uint8_t* entry = screen.palette().data() + 4 * i;
        expected.insert(expected.end(), {entry[2], entry[1], entry[0]});
    }
    const std::optional<DecodedGif> decoded = decodeWithGiflib(gif);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->colors, expected);
}

// Screen memory, bottom row first, with a padding byte 0xEE after each 3-pixel row:
// 4 5 6 EE | 1 2 3 EE. The GIF reads rows 4 bytes apart; the row copies read them 3 apart.
TEST_F(GifEncoder, WidthThreeReadsRowsFourBytesApart) {
    FakeScreen screen(3, 2, 4);
    const uint8_t memory[8] = {4, 5, 6, 0xEE, 1, 2, 3, 0xEE};
    for (int i = 0; i < 8; ++i) {
        screen.at(i % 4, 1 - i / 4) = memory[i];
    }
    makeGif(screen);
    const std::optional<DecodedGif> decoded = decodeWithGiflib(image());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));

    std::vector<uint8_t> rows(6, 0);
    host.call(brushkit().getImage, {SCREEN, rows.data()});
    EXPECT_EQ(rows, (std::vector<uint8_t>{0xEE, 1, 2, 4, 5, 6}));
}

TEST_F(GifEncoder, UnusableScreenWritesNothingAndGivesZero) {
    struct Case {
        const char* what;
        int32_t width, height;
        uint32_t valid, mode;
        bool noPixels, noPalette;
    };
    const Case cases[] = {
        {"valid 0", 4, 4, 0, 1, false, false},
        {"mode 2", 4, 4, 1, 2, false, false},
        {"mode 0", 4, 4, 1, 0, false, false},
        {"width 0", 0, 4, 1, 1, false, false},
        {"height 0", 4, 0, 1, 1, false, false},
        {"width -3", -3, 4, 1, 1, false, false},
        {"height -1", 4, -1, 1, 1, false, false},
        {"no pixels", 4, 4, 1, 1, true, false},
        {"no palette", 4, 4, 1, 1, false, true},
        {"width 65536", 65536, 1, 1, 1, false, false},
        {"height 65536", 1, 65536, 1, 1, false, false},
    };
    for (const Case& c : cases) {
        FakeScreen screen(std::max(c.width, 1), std::max(c.height, 1));
        screen.setSize(c.width, c.height);
        screen.setValid(c.valid);
        screen.setMode(c.mode);
        if (c.noPixels) {
            screen.setPixelsAddress(nullptr);
        }
        if (c.noPalette) {
            screen.setPaletteAddress(nullptr);
        }
        host.errorCode = 5;
        EXPECT_EQ(makeGif(screen), 0) << c.what;
        EXPECT_EQ(size, SIZE_BEFORE) << c.what;
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), UNTOUCHED),
                  static_cast<std::ptrdiff_t>(buffer.size()))
            << c.what;
    }
}

// The structure of the image data, read independently of the encoder: the code stream opens
// with a 9-bit clear code and ends with the end code; each code is the longest string the table
// holds, so no code makes a decoder add a string twice; a clear code comes exactly when the table
// is full (1 + 3838 codes after the one before), in 12 bits; every sub-block but the last is
// full; the data holds the codes' bytes, plus one 0 byte when the end code stops on a byte
// boundary inside a sub-block; then the terminator and the trailer end the image. Together with
// the decoded pixels this fixes every byte of the image.
void expectWellFormedImageData(const std::vector<uint8_t>& gif, const std::string& what) {
    ASSERT_GT(gif.size(), DATA_OFFSET + 2) << what;
    EXPECT_EQ(gif[DATA_OFFSET - 1], 8) << what;
    const ImageData data = readImageData(gif, DATA_OFFSET);
    EXPECT_EQ(data.end + 1, gif.size()) << what;
    EXPECT_EQ(gif.back(), 0x3B) << what;
    ASSERT_FALSE(data.blockLengths.empty()) << what;
    for (size_t i = 0; i + 1 < data.blockLengths.size(); ++i) {
        EXPECT_EQ(data.blockLengths[i], 255u) << what << ", sub-block " << i;
    }
    const std::vector<LzwCode> codes = readLzwCodes(data.data);
    const LzwDecoding decoding = decodeLzwCodes(codes);
    EXPECT_FALSE(decoding.invalidCode) << what;
    EXPECT_FALSE(decoding.addedAKnownString)
        << what << ": a code stopped short of the longest string";
    ASSERT_GE(codes.size(), 3u) << what;
    EXPECT_EQ(codes.front().code, CLEAR) << what;
    EXPECT_EQ(codes.front().width, 9) << what;
    size_t lastClear = 0;
    for (size_t i = 1; i < codes.size(); ++i) {
        if (codes[i].code == CLEAR) {
            EXPECT_EQ(i - lastClear, 1 + 3838 + 1u) << what << ", clear code " << i;
            EXPECT_EQ(codes[i].width, 12) << what << ", clear code " << i;
            lastClear = i;
        }
    }
    EXPECT_LT(codes.size() - lastClear, 1 + 3838 + 2u) << what << ": a full table was not cleared";
    ASSERT_EQ(codes.back().code, END) << what;
    const size_t endBit = codes.back().endBit;
    const bool endsWithFullSubBlock = endBit % (255 * 8) == 0;
    EXPECT_EQ(data.data.size(), endsWithFullSubBlock ? endBit / 8 : endBit / 8 + 1) << what;
    if (endBit % 8 == 0 && !endsWithFullSubBlock) {
        EXPECT_EQ(data.data.back(), 0) << what;
    }
}

struct Picture {
    std::string name;
    int32_t width, height;
    std::vector<uint8_t> pixels;
};

std::vector<Picture> roundTripPictures() {
    std::vector<Picture> pictures{
        {"random 500 x 250", 500, 250, randomPicture(500, 250, 1)},
        {"drawing 500 x 250", 500, 250, drawingPicture(500, 250)},
        {"one colour 500 x 250", 500, 250, std::vector<uint8_t>(125000, 200)},
        {"stripes 500 x 250", 500, 250, stripesPicture(500, 250)},
        {"diagonal gradient 500 x 250", 500, 250, gradientPicture(500, 250, 1, 1, 0)},
        {"steep gradient to the left 500 x 250", 500, 250, gradientPicture(500, 250, -2, 7, 0)},
        {"noisy gradient 500 x 250", 500, 250, gradientPicture(500, 250, 3, 1, 2)},
        {"cycling gradient 300 x 900", 300, 900, cyclingPicture(300, 900)},
        {"long runs 333 x 200", 333, 200, runsPicture(333, 200, 900, 4)},
        {"short runs 97 x 300", 97, 300, runsPicture(97, 300, 20, 5)},
        {"long runs 7 x 500", 7, 500, runsPicture(7, 500, 60, 6)},
        {"long runs 9 x 4000", 9, 4000, runsPicture(9, 4000, 5000, 7)},
        {"drawing 1001 x 999", 1001, 999, drawingPicture(1001, 999)},
    };
    const std::pair<int32_t, int32_t> oddSizes[] = {{1, 1},    {2, 1},     {1, 2},   {3, 7},
                                                    {7, 3},    {13, 11},   {1, 300}, {300, 1},
                                                    {333, 77}, {499, 251}, {5, 5000}};
    uint32_t seed = 10;
    for (const auto& [width, height] : oddSizes) {
        pictures.push_back({"random " + std::to_string(width) + " x " + std::to_string(height),
                            width, height, randomPicture(width, height, seed++)});
    }
    return pictures;
}

// Rows are stored (width + 3) & ~3 bytes apart with padding bytes that must not show up.
TEST_F(GifEncoder, GiflibDecodesExactlyTheScreenPixels) {
    for (const Picture& picture : roundTripPictures()) {
        const int32_t stride = (picture.width + 3) & ~3;
        FakeScreen screen(picture.width, picture.height, stride);
        for (int32_t y = 0; y < picture.height; ++y) {
            for (int32_t x = picture.width; x < stride; ++x) {
                screen.at(x, y) = 0xEE;
            }
        }
        screen.setPicture(picture.pixels);
        host.errorCode = 5;
        EXPECT_EQ(makeGif(screen), 5) << picture.name;
        const std::vector<uint8_t> gif = image();
        EXPECT_LE(gif.size(), BK_GIF_CAPACITY(picture.width, picture.height)) << picture.name;
        expectWellFormedImageData(gif, picture.name);
        const std::optional<DecodedGif> decoded = decodeWithGiflib(gif);
        ASSERT_TRUE(decoded) << picture.name;
        EXPECT_EQ(decoded->width, picture.width) << picture.name;
        EXPECT_EQ(decoded->height, picture.height) << picture.name;
        EXPECT_EQ(decoded->imageCount, 1) << picture.name;
        EXPECT_TRUE(decoded->pixels == picture.pixels) << picture.name;
    }
}

// Each table holds codes 258 to 4095: the first code after a clear adds no entry and every
// later one adds one, so 1 + 3838 codes stand between two clear codes. The code before a restart
// and the clear code are 12 bits wide; the code after it is 9 bits wide again.
TEST_F(GifEncoder, RandomPictureRestartsTheTableWithTwelveBitClearCodes) {
    FakeScreen screen(500, 250);
    screen.setPicture(randomPicture(500, 250, 2));
    makeGif(screen);
    const std::vector<LzwCode> codes = readLzwCodes(readImageData(image(), DATA_OFFSET).data);
    std::vector<size_t> clears;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i].code == CLEAR) {
            clears.push_back(i);
        }
    }
    ASSERT_GE(clears.size(), 20u);
    expectWellFormedImageData(image(), "random 500 x 250");
    for (size_t k = 1; k < clears.size(); ++k) {
        const size_t at = clears[k];
        EXPECT_EQ(at - clears[k - 1], 1 + 3838 + 1u) << "restart " << k;
        EXPECT_EQ(codes[at].width, 12) << "restart " << k;
        EXPECT_EQ(codes[at - 1].width, 12) << "restart " << k;
        EXPECT_EQ(codes[at + 1].width, 9) << "restart " << k;
    }
}

// One colour makes strings one pixel longer each time: the m data codes cover 1 + 2 + ... pixels,
// so 4,000,000 pixels take the smallest m with m(m+1)/2 >= 4,000,000, which is 2828, and the
// longest string is 2828 pixels.
TEST_F(GifEncoder, OneColourPictureBuildsStringsLongerThan512Pixels) {
    FakeScreen screen(2000, 2000);
    screen.setPicture(std::vector<uint8_t>(4000000, 9));
    makeGif(screen);
    const std::vector<uint8_t> gif = image();
    const std::vector<LzwCode> codes = readLzwCodes(readImageData(gif, DATA_OFFSET).data);
    EXPECT_EQ(codes.size(), 1 + 2828 + 1u);
    expectWellFormedImageData(gif, "one colour 2000 x 2000");
    const std::optional<DecodedGif> decoded = decodeWithGiflib(gif);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->pixels == std::vector<uint8_t>(4000000, 9));
}

// Single-line random pictures, of widths from `fromWidth` to `toWidth` and a few seeds, until
// the end code stops where `wanted` says.
class EndCodePlacement : public GifEncoder {
  protected:
    template <class Wanted>
    std::optional<std::vector<uint8_t>> findPicture(int32_t fromWidth, int32_t toWidth,
                                                    Wanted wanted) {
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            const std::vector<uint8_t> pixels = randomPicture(toWidth, 1, seed);
            for (int32_t width = fromWidth; width <= toWidth; ++width) {
                FakeScreen screen(width, 1, (width + 3) & ~3);
                screen.setPicture({pixels.begin(), pixels.begin() + width});
                makeGif(screen);
                const std::vector<uint8_t> gif = image();
                const std::vector<LzwCode> codes =
                    readLzwCodes(readImageData(gif, DATA_OFFSET).data);
                if (!codes.empty() && codes.back().code == END && wanted(codes.back().endBit)) {
                    found = {pixels.begin(), pixels.begin() + width};
                    return gif;
                }
            }
        }
        return std::nullopt;
    }
    std::vector<uint8_t> found;
};

TEST_F(EndCodePlacement, EndCodeCompletingA255ByteSubBlockIsFollowedByTerminatorAndTrailer) {
    // With the code widths of a first table no end code stops at a multiple of 255 * 8 bits; a
    // random line of about 5000 pixels fills the table once and can.
    const auto gif = findPicture(4800, 5600, [](size_t endBit) { return endBit % (255 * 8) == 0; });
    ASSERT_TRUE(gif);
    const ImageData data = readImageData(*gif, DATA_OFFSET);
    EXPECT_EQ(data.blockLengths, std::vector<size_t>(data.blockLengths.size(), 255));
    EXPECT_EQ(gif->size(), DATA_OFFSET + 256 * data.blockLengths.size() + 2);
    EXPECT_EQ(std::vector<uint8_t>(gif->end() - 2, gif->end()), (std::vector<uint8_t>{0x00, 0x3B}));
    expectWellFormedImageData(*gif, "full last sub-block");
    const std::optional<DecodedGif> decoded = decodeWithGiflib(*gif);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, found);
}

TEST_F(EndCodePlacement, EndCodeOnAByteBoundaryInsideASubBlockAddsOneZeroByte) {
    const auto gif = findPicture(200, 400, [](size_t endBit) {
        return endBit % 8 == 0 && endBit % (255 * 8) != 0 && endBit > 255 * 8;
    });
    ASSERT_TRUE(gif);
    const ImageData data = readImageData(*gif, DATA_OFFSET);
    const size_t endBit = readLzwCodes(data.data).back().endBit;
    EXPECT_EQ(data.blockLengths.back(), endBit / 8 % 255 + 1);
    EXPECT_EQ(data.data.back(), 0);
    expectWellFormedImageData(*gif, "byte boundary");
    const std::optional<DecodedGif> decoded = decodeWithGiflib(*gif);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, found);
}

}  // namespace
}  // namespace brushkit_test
