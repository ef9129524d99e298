// BK_MakeSRLE and BK_LoadRunLengthData through the exports. Expected streams are written out by
// hand from the SRL format.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/fake_host.h"
#include "support/test_pictures.h"

namespace brushkit_test {
namespace {

constexpr int32_t SCREEN = 1;
constexpr uint8_t UNTOUCHED = 0xAA;
// Preset for the length, so an export that stores no length shows it.
constexpr int32_t LENGTH_BEFORE = -5;

class RunLength : public testing::Test {
  protected:
    // Encodes `screen`; `out` holds width * height bytes and a guard, all UNTOUCHED before.
    int32_t makeSrle(FakeScreen& screen) {
        host.addScreen(SCREEN, screen);
        // Output is width * height bytes and GUARD_SIZE more: the stream may use at most width *
        // height bytes.
        out.assign(static_cast<size_t>(screen.width() * screen.height()) + GUARD_SIZE, UNTOUCHED);
        length = LENGTH_BEFORE;
        return host.call(brushkit().makeSrle, {SCREEN, out.data(), &length});
    }
    // The stream is taken by value, so the caller's vector stays as it was; error starts at 77 so
    // that any store shows.
    int32_t load(FakeScreen& screen, std::vector<uint8_t> stream, int32_t streamLength) {
        host.addScreen(SCREEN, screen);
        error = 77;
        return host.call(brushkit().loadRunLengthData,
                         {SCREEN, stream.data(), streamLength, &error});
    }
    int32_t load(FakeScreen& screen, const std::vector<uint8_t>& stream) {
        return load(screen, stream, static_cast<int32_t>(stream.size()));
    }

    FakeHost host;
    std::vector<uint8_t> out;
    int32_t length = 0;
    int32_t error = 0;
};

TEST_F(RunLength, SingleColourFrameEncodesAs983BytesAndTheRestIsCleared) {
    FakeScreen screen(500, 250);
    screen.setPicture(std::vector<uint8_t>(125000, 0x2A));
    // The host error code 4 is not MakeSRLE's result, which is 0 here.
    host.errorCode = 4;
    EXPECT_EQ(makeSrle(screen), 0);

    // Counts alternate between literal and repeat: a literal of 1 (0x2A), then 490 pairs of a
    // repeat of 255 and an empty literal, then a repeat of 49, so 1 + 490 * 255 + 49 = 125000
    // pixels in 2 + 980 + 1 = 983 bytes.
    std::vector<uint8_t> expected{0x01, 0x2A};
    for (int i = 0; i < 490; ++i) {
        expected.insert(expected.end(), {0xFF, 0x00});
    }
    expected.push_back(0x31);
    // After the stream, the rest of the width * height bytes are zeroed; the guard stays
    // untouched.
    expected.resize(125000, 0);
    expected.resize(125000 + GUARD_SIZE, UNTOUCHED);
    EXPECT_EQ(length, 983);
    EXPECT_EQ(out, expected);
}

TEST_F(RunLength, UnusableScreenLeavesOutputAndLengthUntouched) {
    struct Case {
        const char* what;
        uint32_t valid, mode;
    };
    // A screen with valid 0 or a mode other than 1 is not encoded: no length or output is stored,
    // and the result is still 0.
    const Case cases[] = {{"valid 0", 0, 1}, {"mode 2", 1, 2}, {"mode 0", 1, 0}};
    for (const Case& c : cases) {
        FakeScreen screen(4, 4);
        screen.setValid(c.valid);
        screen.setMode(c.mode);
        host.errorCode = 9;
        EXPECT_EQ(makeSrle(screen), 0) << c.what;
        EXPECT_EQ(length, LENGTH_BEFORE) << c.what;
        EXPECT_EQ(out, std::vector<uint8_t>(16 + GUARD_SIZE, UNTOUCHED)) << c.what;
    }
}

// A stream that needs more than width * height bytes is not made: the length is 0 and nothing
// is written at or beyond width * height.
TEST_F(RunLength, StreamIsMadeOnlyWhenItFitsTheScreenSize) {
    struct Case {
        const char* what;
        int32_t width, height;
        std::vector<uint8_t> picture;
        std::vector<uint8_t> stream;  // empty: no stream
    };
    // Alternating 0 and 1 has no equal neighbours, so its stream would need more than 125000
    // bytes.
    std::vector<uint8_t> alternating(125000);
    for (size_t i = 0; i < alternating.size(); ++i) {
        alternating[i] = static_cast<uint8_t>(i % 2);
    }
    std::vector<uint8_t> corner(16, 9);
    corner[0] = 1, corner[1] = 2, corner[2] = 3, corner[3] = 4;
    // 1 x 1 needs 2 bytes and 2 x 2 all different needs 5, more than their 1 and 4 pixels; the 4 x
    // 4 corner is a literal of 5 (1 2 3 4 9) and a repeat of 11, 7 bytes for 16 pixels.
    const Case cases[] = {
        {"1 x 1", 1, 1, {7}, {}},
        {"2 x 2 all different", 2, 2, {1, 2, 3, 4}, {}},
        {"2 x 2 one colour", 2, 2, {7, 7, 7, 7}, {0x01, 0x07, 0x03}},
        {"4 x 4 literal then run", 4, 4, corner, {0x05, 1, 2, 3, 4, 9, 0x0B}},
        {"500 x 250 no equal neighbours", 500, 250, alternating, {}},
    };
    for (const Case& c : cases) {
        FakeScreen screen(c.width, c.height);
        screen.setPicture(c.picture);
        EXPECT_EQ(makeSrle(screen), 0);
        EXPECT_EQ(length, static_cast<int32_t>(c.stream.size())) << c.what;
        const size_t size = c.picture.size();
        // The bytes from width * height on stay untouched whether or not a stream is made.
        EXPECT_EQ(std::count(out.begin() + static_cast<std::ptrdiff_t>(size), out.end(), UNTOUCHED),
                  static_cast<std::ptrdiff_t>(GUARD_SIZE))
            << c.what;
        if (!c.stream.empty()) {
            EXPECT_TRUE(std::equal(c.stream.begin(), c.stream.end(), out.begin())) << c.what;
        }
    }
}

TEST_F(RunLength, LoadingTheMadeStreamRestoresTheScreen) {
    FakeScreen screen(500, 250);
    const std::vector<uint8_t> picture = drawingPicture(500, 250);
    screen.setPicture(picture);
    makeSrle(screen);
    // A length between 0 and 125000 shows a stream was made and shrank the picture.
    ASSERT_GT(length, 0);
    ASSERT_LT(length, 125000);

    // The screen is zeroed first, so only the decode can bring the picture back; error 0 means no
    // overflow.
    screen.setPicture(std::vector<uint8_t>(125000, 0));
    host.errorCode = 3;
    EXPECT_EQ(load(screen, out, length), 3);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(screen.picture(), picture);
    EXPECT_TRUE(screen.guardIntact());
}

// Screens start as all 9; memory is listed bottom row first.
TEST_F(RunLength, DecodesIntoTheScreenBottomUp) {
    struct Case {
        const char* what;
        int32_t width, height;
        std::vector<uint8_t> stream;
        std::vector<uint8_t> memory;
        int32_t error;
    };
    // Decoding fills from the top line: for two lines, 7 and a repeat of 2 fill the top and the
    // first bottom pixel, 5 the last; a literal cut short writes what it has with error 0; more
    // pixels than the screen holds fill it and set error 1.
    const Case cases[] = {
        {"one line", 4, 1, {0x01, 0x07, 0x02, 0x01, 0x09}, {7, 7, 7, 9}, 0},
        {"two lines", 2, 2, {0x01, 0x07, 0x02, 0x01, 0x05}, {7, 5, 7, 7}, 0},
        {"truncated literal", 3, 2, {0x03, 0x01, 0x02}, {9, 9, 9, 1, 2, 9}, 0},
        {"one pixel too many", 3, 2, {0x01, 0x04, 0x06}, {4, 4, 4, 4, 4, 4}, 1},
        {"literal past the end", 2, 1, {0x03, 0x01, 0x02, 0x03}, {1, 2}, 1},
        {"trailing zero counts", 2, 1, {0x01, 0x05, 0x01, 0x00, 0x00}, {5, 5}, 0},
        {"empty", 2, 1, {}, {9, 9}, 0},
    };
    for (const Case& c : cases) {
        FakeScreen screen(c.width, c.height);
        screen.setPicture(std::vector<uint8_t>(c.memory.size(), 9));
        host.errorCode = -2;
        // The result is the host error code whatever the stream holds.
        EXPECT_EQ(load(screen, c.stream), -2) << c.what;
        EXPECT_EQ(screen.memory(), c.memory) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_TRUE(screen.guardIntact()) << c.what;
    }
}

// Decoding writes even into a screen with valid 0 and mode 2, which MakeSRLE refuses.
TEST_F(RunLength, LoadIgnoresValidAndMode) {
    FakeScreen screen(2, 1);
    screen.setValid(0);
    screen.setMode(2);
    load(screen, {0x02, 0x03, 0x04});
    EXPECT_EQ(screen.memory(), (std::vector<uint8_t>{3, 4}));
    EXPECT_EQ(error, 0);
}

// No screen holds no pixels: any pixel in the stream is one too many.
TEST_F(RunLength, LoadWithoutAScreenReportsOverflowForAnyPixel) {
    host.errorCode = 8;
    std::vector<uint8_t> stream{0x01, 0x05};
    error = 77;
    // Id 7 has no screen: one pixel already overflows, while a zero-length stream has no pixels
    // and reports 0.
    EXPECT_EQ(host.call(brushkit().loadRunLengthData, {7, stream.data(), 2, &error}), 8);
    EXPECT_EQ(error, 1);
    error = 77;
    EXPECT_EQ(host.call(brushkit().loadRunLengthData, {7, stream.data(), 0, &error}), 8);
    EXPECT_EQ(error, 0);
}

}  // namespace
}  // namespace brushkit_test
