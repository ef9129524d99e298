// The LZW string table alone: codes in order of addition, lookup by prefix and pixel, a full
// table, and a clear that leaves nothing behind.
#include "plugin/gif_string_table.h"

#include <gtest/gtest.h>

namespace brushkit {
namespace {

std::unique_ptr<GifStringTable> newTable() {
    std::unique_ptr<GifStringTable> table = GifStringTable::create();
    EXPECT_NE(table, nullptr);
    return table;
}

// How many of all (prefix code, pixel) pairs the table finds a code for.
size_t countStrings(const GifStringTable& table) {
    size_t found = 0;
    for (uint32_t prefix = 0; prefix < 4096; ++prefix) {
        for (int pixel = 0; pixel < 256; ++pixel) {
            found += table.find(prefix, static_cast<uint8_t>(pixel)) != 0 ? 1 : 0;
        }
    }
    return found;
}

TEST(GifStringTable, GivesOutCodesFrom258AndFindsStringsByPrefixAndPixel) {
    auto table = newTable();
    EXPECT_EQ(countStrings(*table), 0u);
    EXPECT_EQ(table->add(1, 2), 258u);
    EXPECT_EQ(table->add(258, 3), 259u);
    EXPECT_EQ(table->add(259, 3), 260u);
    EXPECT_EQ(table->find(1, 2), 258u);
    EXPECT_EQ(table->find(258, 3), 259u);
    EXPECT_EQ(table->find(259, 3), 260u);
    EXPECT_EQ(table->find(2, 1), 0u);
    EXPECT_EQ(table->find(258, 2), 0u);
    EXPECT_EQ(table->find(260, 3), 0u);
    EXPECT_EQ(countStrings(*table), 3u);
}

// A chain of 3838 strings, each one pixel longer than the one before: the longest is 3839
// pixels, far beyond any fixed string buffer.
TEST(GifStringTable, HoldsCodesUpTo4095ThenIsFull) {
    auto table = newTable();
    uint32_t prefix = 5;
    for (uint32_t expected = 258; expected < 4096; ++expected) {
        ASSERT_FALSE(table->full());
        prefix = table->add(prefix, static_cast<uint8_t>(expected));
        ASSERT_EQ(prefix, expected);
    }
    EXPECT_TRUE(table->full());
    EXPECT_EQ(table->find(4094, static_cast<uint8_t>(4095)), 4095u);
    EXPECT_EQ(countStrings(*table), 3838u);
}

// Strings are added under prefixes of every kind, so entries land in rows of single pixels and
// in rows of codes; after a clear none may be found, and the refilled table holds only the new
// strings.
TEST(GifStringTable, ClearForgetsEveryStringAndRestartsTheCodes) {
    auto table = newTable();
    for (int round = 0; round < 3; ++round) {
        uint32_t count = 0;
        while (!table->full()) {
            const uint32_t prefix = count < 200 ? count * 7 % 256 : 258 + (count - 200);
            table->add(prefix, static_cast<uint8_t>(count * 31 + round));
            ++count;
        }
        EXPECT_EQ(countStrings(*table), 3838u) << "round " << round;
        table->clear();
        EXPECT_FALSE(table->full());
        EXPECT_EQ(countStrings(*table), 0u) << "round " << round;
        EXPECT_EQ(table->add(300, 1), 258u);
        EXPECT_EQ(table->find(300, 1), 258u);
        table->clear();
    }
}

// Strings are kept by the step from their prefix's last pixel to their own, modulo 256: strings
// with the same step under other prefixes, and strings with the same prefix and other steps, must
// stay apart; so must steps that wrap around 255.
TEST(GifStringTable, StringsWithTheSameStepOrTheSamePrefixStayApart) {
    auto table = newTable();
    const uint32_t up = table->add(1, 2);       // step 1 from pixel 1
    const uint32_t alsoUp = table->add(5, 6);   // step 1 from pixel 5
    const uint32_t wraps = table->add(250, 3);  // step 9, wrapping
    const uint32_t longer = table->add(up, 3);  // step 1 from the last pixel of "1 2"
    const uint32_t down = table->add(up, 1);    // step 255
    const uint32_t same = table->add(up, 2);    // step 0
    EXPECT_EQ(table->find(1, 2), up);
    EXPECT_EQ(table->find(5, 6), alsoUp);
    EXPECT_EQ(table->find(250, 3), wraps);
    EXPECT_EQ(table->find(up, 3), longer);
    EXPECT_EQ(table->find(up, 1), down);
    EXPECT_EQ(table->find(up, 2), same);
    EXPECT_EQ(table->findAfter(up, 2, 3), longer);
    EXPECT_EQ(table->findAfter(longer, 3, 4), 0u);
    EXPECT_EQ(table->find(2, 3), 0u);    // step 1, but no string starts with 2
    EXPECT_EQ(table->find(1, 3), 0u);    // prefix 1, step 2
    EXPECT_EQ(table->find(251, 4), 0u);  // step 9 from a neighbour of 250
    EXPECT_EQ(table->find(alsoUp, 7), 0u);
    EXPECT_EQ(countStrings(*table), 6u);
}

// Runs of one pixel value are found by length; what was found is forgotten with the table.
TEST(GifStringTable, FindsTheLongestRunUpToALimit) {
    auto table = newTable();
    EXPECT_EQ(table->longestRun(5, 100), 1u);
    EXPECT_EQ(table->runCode(5, 1), 5u);
    const uint32_t two = table->add(5, 5);
    table->add(5, 6);
    const uint32_t three = table->add(two, 5);
    table->add(three, 7);
    EXPECT_EQ(table->longestRun(5, 100), 3u);
    EXPECT_EQ(table->longestRun(5, 2), 2u);
    EXPECT_EQ(table->runCode(5, 2), two);
    EXPECT_EQ(table->runCode(5, 3), three);
    EXPECT_EQ(table->longestRun(6, 100), 1u);

    const uint32_t four = table->add(three, 5);
    EXPECT_EQ(table->longestRun(5, 100), 4u);
    EXPECT_EQ(table->runCode(5, 4), four);

    table->clear();
    EXPECT_EQ(table->longestRun(5, 100), 1u);
    table->add(5, 9);
    const uint32_t again = table->add(5, 5);
    EXPECT_EQ(table->longestRun(5, 100), 2u);
    EXPECT_EQ(table->runCode(5, 2), again);
}

}  // namespace
}  // namespace brushkit
