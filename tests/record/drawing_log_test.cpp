#include "record/drawing_log.h"

#include "support/scratch_directory.h"

namespace {

class DrawingLogTest : public ::testing::Test {
  protected:
    ScratchDirectory scratch;
};

// A log as the relay leaves it after one SET_POINT from slot 1 on a fresh board.
TEST_F(DrawingLogTest, InitialPensHeaderThenRecordGivesThirtySevenBytes) {
    std::FILE* log = openLogFile(fixedTime());
    ASSERT_NE(log, nullptr);
    const MemberSlots initialSlots{};
    const uint8_t setPointFromSlot1[] = {0x40, 0x0A, 0x00, 0x14, 0x00};

    EXPECT_TRUE(writeLogHeader(log, initialSlots));
    EXPECT_TRUE(writeLogRecord(log, setPointFromSlot1, sizeof setPointFromSlot1));
    ASSERT_EQ(std::fclose(log), 0);

    const std::vector<uint8_t> expected = {'D',  'W',  'L',  0x02, 0xF4, 0x01, 0xFA, 0x00,  //
                                           0x20, 0x01, 0x2A, 0xFF, 0x2B, 0x00,  // slot 0
                                           0x60, 0x01, 0x6A, 0xFF, 0x6B, 0x00,  // slot 1
                                           0xA0, 0x01, 0xAA, 0xFF, 0xAB, 0x00,  // slot 2
                                           0xE0, 0x01, 0xEA, 0xFF, 0xEB, 0x00,  // slot 3
                                           0x40, 0x0A, 0x00, 0x14, 0x00};       // the record
    EXPECT_EQ(readFile("20240305070809.dwl"), expected);
}

// Every slot's current pens go into the header, free or taken, each under its own slot stamp.
TEST_F(DrawingLogTest, HeaderCarriesEachSlotsCurrentPens) {
    MemberSlots slots{};
    slots[0].free = 0;
    slots[0].foreColor = 0x10;
    slots[1].backColor = 0x80;
    slots[2].penWidth = 5;
    slots[3].penWidth = 0xFE;
    slots[3].foreColor = 0;
    slots[3].backColor = 0xFF;

    std::FILE* log = openLogFile(fixedTime());
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(writeLogHeader(log, slots));
    ASSERT_EQ(std::fclose(log), 0);

    const std::vector<uint8_t> expected = {'D',  'W',  'L',  0x02, 0xF4, 0x01, 0xFA, 0x00,  //
                                           0x20, 0x01, 0x2A, 0x10, 0x2B, 0x00,   // slot 0
                                           0x60, 0x01, 0x6A, 0xFF, 0x6B, 0x80,   // slot 1
                                           0xA0, 0x05, 0xAA, 0xFF, 0xAB, 0x00,   // slot 2
                                           0xE0, 0xFE, 0xEA, 0x00, 0xEB, 0xFF};  // slot 3
    EXPECT_EQ(readFile("20240305070809.dwl"), expected);
}

// A clear followed at once by drawing opens a second log in the same second; the first sheet
// must survive it.
TEST_F(DrawingLogTest, TwoLogsInOneSecondBothSurvive) {
    const MemberSlots slots{};
    const uint8_t firstSheet[] = {0x2A, 0x07};
    const uint8_t secondSheet[] = {0x00, 0x01, 0x00, 0x02, 0x00};

    std::FILE* first = openLogFile(fixedTime());
    ASSERT_NE(first, nullptr);
    writeLogHeader(first, slots);
    writeLogRecord(first, firstSheet, sizeof firstSheet);
    ASSERT_EQ(std::fclose(first), 0);
    std::FILE* second = openLogFile(fixedTime());
    ASSERT_NE(second, nullptr);
    writeLogHeader(second, slots);
    writeLogRecord(second, secondSheet, sizeof secondSheet);
    ASSERT_EQ(std::fclose(second), 0);

    const std::vector<uint8_t> firstFile = readFile("20240305070809.dwl");
    const std::vector<uint8_t> secondFile = readFile("20240305070809_1.dwl");
    ASSERT_EQ(firstFile.size(), 32u + sizeof firstSheet);
    ASSERT_EQ(secondFile.size(), 32u + sizeof secondSheet);
    EXPECT_TRUE(std::equal(firstSheet, firstSheet + sizeof firstSheet, firstFile.begin() + 32));
    EXPECT_TRUE(std::equal(secondSheet, secondSheet + sizeof secondSheet, secondFile.begin() + 32));
}

// A full disk shows up in the results, so the caller can tell a lost record.
TEST_F(DrawingLogTest, FailedWritesAreReported) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    const uint8_t record[] = {0x20, 0x03};

    EXPECT_FALSE(writeLogHeader(full, MemberSlots{}));
    EXPECT_FALSE(writeLogRecord(full, record, sizeof record));
    std::fclose(full);
}

}  // namespace
