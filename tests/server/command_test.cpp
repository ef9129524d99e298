/*
 * Tests the server's command table and its helpers: the code-to-name map filled by
 * fillCommandNames, payload sizes derived from what commandInfo returns, point decoding, and the
 * debug lines built from a slot, a code and a payload. The name map is global state, so the
 * fixture empties it before and after each test that uses it.
 */
#include "server/command.h"

#include <gtest/gtest.h>

#include "server/debug_line.h"

namespace {

class CommandNamesTest : public testing::Test {
  protected:
    // Clearing before filling makes the size check count only what fillCommandNames adds, not
    // entries left over from another test.
    void SetUp() override {
        commandNames.clear();
        fillCommandNames();
    }
    void TearDown() override { commandNames.clear(); }
};

TEST_F(CommandNamesTest, HoldsTheTwentyFourNamedCodes) {
    EXPECT_EQ(commandNames.size(), 24u);
    EXPECT_EQ(commandNames.at(0), "SET_POINT");
    EXPECT_EQ(commandNames.at(18), "SET_BEZIER");
    EXPECT_EQ(commandNames.at(31), "ALL_CLEAR");
    EXPECT_EQ(commandNames.at(42), "CNG_FORECOLOR");
    EXPECT_EQ(commandNames.at(63), "CUT");
    // Codes 19, 30 and 44 lie between named codes but have no name; count() checks their absence,
    // where at() would throw.
    EXPECT_EQ(commandNames.count(19), 0u);
    EXPECT_EQ(commandNames.count(30), 0u);
    EXPECT_EQ(commandNames.count(44), 0u);
}

TEST(CommandInfoTest, PayloadSizesFollowTheKindOfCommand) {
    struct Case {
        uint8_t code;
        int payload;
    };
    // Payloads here are whole points of four bytes each (4, 8 or 16 bytes) or a single value byte,
    // and 0x1F carries none.
    const Case cases[] = {{0x00, 4}, {0x03, 4}, {0x04, 8}, {0x05, 8},  {0x06, 4},
                          {0x07, 4}, {0x08, 8}, {0x11, 8}, {0x12, 16}, {0x1F, 0},
                          {0x20, 1}, {0x2A, 1}, {0x2B, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(payloadSize(commandInfo(c.code)), c.payload) << "code " << int(c.code);
    }
    for (uint8_t code : {0x13, 0x1E, 0x21, 0x29, 0x2C, 0x30, 0x3E, 0x3F}) {
        EXPECT_EQ(commandInfo(code).kind, CommandKind::none) << "code " << int(code);
    }
}

TEST(DecodePointsTest, SignMagnitudeCoordinates) {
    // Each coordinate is two little-endian bytes whose top bit is a sign: 0x05 0x80 is 0x8005,
    // magnitude 5 with the sign set, so -5; 0xFF 0xFF gives -32767.
    const uint8_t bytes[] = {0x0A, 0x00, 0x05, 0x80, 0x00, 0x80,
                             0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00};
    int x[3];
    int y[3];
    decodePoints(bytes, 3, x, y);
    EXPECT_EQ(x[0], 10);
    EXPECT_EQ(y[0], -5);
    EXPECT_EQ(x[1], 0);  // 0x8000 is a negative zero
    EXPECT_EQ(y[1], -32767);
    EXPECT_EQ(x[2], 32767);
    EXPECT_EQ(y[2], 0);
}

TEST_F(CommandNamesTest, DebugLinesOfEveryShape) {
    const uint8_t onePoint[] = {0x0A, 0x00, 0x05, 0x80};
    EXPECT_EQ(debugLineFor(2, SET_POINT, onePoint), "2:SET_POINT:(10,-5)");

    const uint8_t twoPoints[] = {10, 0, 20, 0, 0x2C, 0x01, 40, 0};
    // The expected text puts the second point (0x012C = 300, 40) before the first.
    EXPECT_EQ(debugLineFor(0, SET_LINE, twoPoints), "0:SET_LINE:(300,40),(10,20)");

    const uint8_t fourPoints[] = {0, 0, 0, 0, 10, 0, 10, 0, 20, 0, 10, 0, 30, 0, 0, 0};
    EXPECT_EQ(debugLineFor(1, SET_BEZIER, fourPoints), "1:SET_BEZIER:(0,0),(10,10),(20,10),(30,0)");

    // ALL_CLEAR has no payload, so null is passed and the line ends at the name.
    EXPECT_EQ(debugLineFor(3, ALL_CLEAR, nullptr), "3:ALL_CLEAR");
    const uint8_t value[] = {212};
    EXPECT_EQ(debugLineFor(1, CNG_FORECOLOR, value), "1:CNG_FORECOLOR:212");
}

}  // namespace
