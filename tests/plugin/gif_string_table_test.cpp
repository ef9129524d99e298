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
