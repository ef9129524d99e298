// The version query, the pixel read, the clear and the three row copies, called through the
// exports as a host calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "support/fake_host.h"

namespace brushkit_test {
namespace {

// Id the fixture's screen is registered under; each export call names the screen by it.
constexpr int32_t SCREEN = 1;
// Fill for the buffers the exports write into, so bytes they leave alone can be told apart.
constexpr uint8_t UNTOUCHED = 0xEE;

// A 4 x 3 screen whose memory, bottom row first, holds 100, 101, ... 111: line y counted from
// the top starts at byte (2 - y) * 4.
class PixelAccess : public testing::Test {
  protected:
    PixelAccess() : screen(4, 3) {
        host.addScreen(SCREEN, screen);
        for (int32_t i = 0; i < 12; ++i) {
            memoryByte(i) = static_cast<uint8_t>(100 + i);
        }
    }
    uint8_t& memoryByte(int32_t i) { return screen.at(i % 4, 2 - i / 4); }

    // The helpers pass the screen id, buffer, width and height in the order the export takes them.
    int32_t getFiledata(std::vector<uint8_t>& dest, int32_t w, int32_t h) {
        return host.call(brushkit().getFiledata, {SCREEN, dest.data(), w, h});
    }
    int32_t loadFiledata(std::vector<uint8_t>& src, int32_t w, int32_t h) {
        return host.call(brushkit().loadFiledata, {SCREEN, src.data(), w, h});
    }

    FakeScreen screen;
    FakeHost host;
};

// Four bytes preset to 0xFF show that all four bytes of the int32 40 are written, low byte first.
TEST_F(PixelAccess, GetDllVersionStoresFortyAsAWholeInt32) {
    std::vector<uint8_t> version(4, 0xFF);
    host.errorCode = 0;
    EXPECT_EQ(host.call(brushkit().getDllVersion, {version.data()}), 0);
    EXPECT_EQ(version, (std::vector<uint8_t>{40, 0, 0, 0}));
}

TEST_F(PixelAccess, GetPaletteCodeReadsBottomUpAndWritesOneByte) {
    struct Case {
        int32_t x, y;
        uint8_t expected;
    };
    // y counts from the top, so y 0 reads bytes 8..11: (0, 0) is 108, (1, 1) is byte 4 + 1, which
    // holds 105, and (3, 2) is byte 3, which holds 103.
    const Case cases[] = {{0, 0, 108}, {3, 0, 111}, {1, 1, 105}, {0, 2, 100}, {3, 2, 103}};
    for (const Case& c : cases) {
        // Only the first byte may change; the three after it must keep 0x11, 0x22 and 0x33.
        std::vector<uint8_t> code{UNTOUCHED, 0x11, 0x22, 0x33};
        host.call(brushkit().getPaletteCode, {SCREEN, c.x, c.y, code.data()});
        EXPECT_EQ(code, (std::vector<uint8_t>{c.expected, 0x11, 0x22, 0x33}))
            << "x " << c.x << " y " << c.y;
    }
}

TEST_F(PixelAccess, GetPaletteCodeOutsideTheScreenStoresNothing) {
    // One step past each edge and the int32 extremes; the result is still the host's error code.
    const std::pair<int32_t, int32_t> outside[] = {{-1, 0}, {4, 0},         {0, -1},
                                                   {0, 3},  {INT32_MIN, 1}, {1, INT32_MAX}};
    for (const auto& [x, y] : outside) {
        uint8_t code = UNTOUCHED;
        host.errorCode = 2;
        EXPECT_EQ(host.call(brushkit().getPaletteCode, {SCREEN, x, y, &code}), 2);
        EXPECT_EQ(code, UNTOUCHED) << "x " << x << " y " << y;
    }
}

TEST_F(PixelAccess, BufferClearFillsWithTheLowEightBits) {
    // The fill is the value modulo 256: 300 gives 44, -1 gives 255, 256 gives 0, 0x12345607 gives
    // 7.
    const std::pair<int32_t, uint8_t> cases[] = {{300, 44}, {-1, 255}, {256, 0}, {0x12345607, 7}};
    for (const auto& [value, fill] : cases) {
        host.call(brushkit().bufferClear, {SCREEN, value});
        EXPECT_EQ(screen.memory(), std::vector<uint8_t>(12, fill)) << "value " << value;
        // The clear must stay inside the 12 screen bytes.
        EXPECT_TRUE(screen.guardIntact());
    }
}

TEST_F(PixelAccess, GetFiledataWritesRowsAfterTheTwelveByteHeader) {
    FakeScreen wide(500, 250);
    std::vector<uint8_t> picture(500 * 250);
    std::iota(picture.begin(), picture.end(), 0);
    wide.setPicture(picture);
    host.addScreen(2, wide);
    std::vector<uint8_t> dest(40, UNTOUCHED);
    host.call(brushkit().getFiledata, {2, dest.data(), 10, 2});

    std::vector<uint8_t> expected(40, UNTOUCHED);
    std::copy(picture.begin(), picture.begin() + 10, expected.begin() + 12);
    std::copy(picture.begin() + 500, picture.begin() + 510, expected.begin() + 22);
    EXPECT_EQ(dest, expected);
}

TEST_F(PixelAccess, GetImageWritesTheWholeScreenTopLineFirst) {
    FakeScreen frame(500, 250);
    std::vector<uint8_t> picture(500 * 250);
    for (size_t i = 0; i < picture.size(); ++i) {
        // Values depend on both index and line, so a swapped or shifted line would not match.
        picture[i] = static_cast<uint8_t>(i * 7 + i / 500);
    }
    frame.setPicture(picture);
    host.addScreen(2, frame);
    // 16 spare bytes after the 125000 pixels must stay untouched.
    std::vector<uint8_t> dest(125000 + 16, UNTOUCHED);
    host.call(brushkit().getImage, {2, dest.data()});

    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), dest.begin()));
    EXPECT_EQ(std::count(dest.begin() + 125000, dest.end(), UNTOUCHED), 16);
}

TEST_F(PixelAccess, LoadFiledataOfGetImageRestoresTheScreen) {
    const std::vector<uint8_t> before = screen.memory();
    std::vector<uint8_t> image(12);
    // getImage writes the whole screen top line first, the layout loadFiledata reads for a 4 x 3
    // block, so after the clear the round trip must give the old memory back.
    host.call(brushkit().getImage, {SCREEN, image.data()});
    host.call(brushkit().bufferClear, {SCREEN, 0});
    loadFiledata(image, 4, 3);
    EXPECT_EQ(screen.memory(), before);
    EXPECT_TRUE(screen.guardIntact());
}

TEST_F(PixelAccess, LoadFiledataWritesTheTopLeftCorner) {
    std::vector<uint8_t> src{1, 2, 3, 4};
    // Row 0 of src (1, 2) goes to the top line at bytes 8 and 9, row 1 (3, 4) to bytes 4 and 5.
    loadFiledata(src, 2, 2);
    EXPECT_EQ(screen.memory(), (std::vector<uint8_t>{100, 101, 102, 103, 3, 4, 106, 107,  //
                                                     1, 2, 110, 111}));
}

TEST_F(PixelAccess, RowCopiesWithNoRowsOrColumnsCopyNothing) {
    // A width or height of zero or less, including INT32_MIN, copies nothing either way, and the
    // result is still the error code.
    const std::pair<int32_t, int32_t> counts[] = {{0, 2}, {2, 0}, {-1, 2}, {2, -5}, {INT32_MIN, 1}};
    const std::vector<uint8_t> before = screen.memory();
    for (const auto& [w, h] : counts) {
        host.errorCode = 6;
        std::vector<uint8_t> dest(64, UNTOUCHED);
        EXPECT_EQ(getFiledata(dest, w, h), 6);
        EXPECT_EQ(dest, std::vector<uint8_t>(64, UNTOUCHED)) << "w " << w << " h " << h;
        std::vector<uint8_t> src(64, 9);
        EXPECT_EQ(loadFiledata(src, w, h), 6);
        EXPECT_EQ(screen.memory(), before) << "w " << w << " h " << h;
    }
}

// The record claims no pixels; the memory behind it must stay as it is.
TEST_F(PixelAccess, ScreenOfNoPixelsIsNeitherReadNorWritten) {
    // A recorded width or height of zero or less: getImage writes nothing, and bufferClear and
    // loadFiledata leave the memory as it was.
    const std::pair<int32_t, int32_t> sizes[] = {{0, 3}, {4, 0}, {-4, 3}, {4, -3}};
    const std::vector<uint8_t> before = screen.memory();
    for (const auto& [width, height] : sizes) {
        // Only the size in the record changes; the 12 bytes behind it stay.
        screen.setSize(width, height);
        std::vector<uint8_t> dest(64, UNTOUCHED);
        host.call(brushkit().getImage, {SCREEN, dest.data()});
        EXPECT_EQ(dest, std::vector<uint8_t>(64, UNTOUCHED));
        host.call(brushkit().bufferClear, {SCREEN, 1});
        std::vector<uint8_t> src(64, 9);
        loadFiledata(src, 4, 3);
        EXPECT_EQ(screen.memory(), before) << "width " << width << " height " << height;
    }
}

TEST_F(PixelAccess, GetFiledataBeyondTheScreenKeepsHostRowsWBytesApart) {
    // 12 header bytes, 6 * 4 row bytes and 8 spare bytes.
    std::vector<uint8_t> dest(12 + 6 * 4 + 8, UNTOUCHED);
    getFiledata(dest, 6, 4);
    const uint8_t U = UNTOUCHED;
    std::vector<uint8_t> expected(12, U);
    // Each 6-byte host row gets the 4 screen bytes of its line and leaves 2 untouched; the fourth
    // row, below the screen, and the spare bytes stay untouched.
    const std::vector<uint8_t> rows{108, 109, 110, 111, U, U,  //
                                    104, 105, 106, 107, U, U,  //
                                    100, 101, 102, 103, U, U,  //
                                    U,   U,   U,   U,   U, U,  //
                                    U,   U,   U,   U,   U, U, U, U};
    expected.insert(expected.end(), rows.begin(), rows.end());
    EXPECT_EQ(dest, expected);
}

TEST_F(PixelAccess, LoadFiledataBeyondTheScreenTakesHostRowsWBytesApart) {
    // Rows start at values 1, 7, 13 and 19: only the first 4 bytes of each of the first three rows
    // are taken.
    std::vector<uint8_t> src(6 * 4);
    std::iota(src.begin(), src.end(), 1);
    loadFiledata(src, 6, 4);
    // Row 0 lands in the top line at bytes 8..11, so from byte 0 the memory reads 13..16, 7..10,
    // 1..4.
    EXPECT_EQ(screen.memory(), (std::vector<uint8_t>{13, 14, 15, 16, 7, 8, 9, 10, 1, 2, 3, 4}));
    EXPECT_TRUE(screen.guardIntact());
}

TEST_F(PixelAccess, NonZeroErrorCodeIsTheResultAndTheWorkIsDone) {
    // A nonzero host error code becomes each export's result, and the export still does its work.
    host.errorCode = -77;
    std::vector<uint8_t> version(4, 0);
    EXPECT_EQ(host.call(brushkit().getDllVersion, {version.data()}), -77);
    EXPECT_EQ(loadInt32(version.data()), 40);
    EXPECT_EQ(host.call(brushkit().bufferClear, {SCREEN, 5}), -77);
    EXPECT_EQ(screen.memory(), std::vector<uint8_t>(12, 5));
    std::vector<uint8_t> image(12, 0);
    EXPECT_EQ(host.call(brushkit().getImage, {SCREEN, image.data()}), -77);
    EXPECT_EQ(image, std::vector<uint8_t>(12, 5));
}

}  // namespace
}  // namespace brushkit_test
