#include "record/timestamped_file.h"

#include <cerrno>
#include <filesystem>

#include "support/scratch_directory.h"

namespace {

TEST(TimestampedNameTest, FormatsLocalTimeWithZeroPaddedFields) {
    std::tm lastSecondOf1999{};
    lastSecondOf1999.tm_year = 99;
    lastSecondOf1999.tm_mon = 11;
    lastSecondOf1999.tm_mday = 31;
    lastSecondOf1999.tm_hour = 23;
    lastSecondOf1999.tm_min = 59;
    lastSecondOf1999.tm_sec = 59;

    EXPECT_EQ(timestampedName(fixedTime(), 0, "dwl"), "20240305070809.dwl");
    EXPECT_EQ(timestampedName(fixedTime(), 7, "bmp"), "20240305070809_7.bmp");
    EXPECT_EQ(timestampedName(lastSecondOf1999, 0, "bmp"), "19991231235959.bmp");
}

struct FallbackCase {
    const char* scenario;
    std::vector<std::string> existingFiles;
    bool plainNameIsDirectory;
    const char* expectedName;
};

void PrintTo(const FallbackCase& c, std::ostream* out) {
    *out << c.scenario;
}

class TimestampedFileTest : public ::testing::TestWithParam<FallbackCase> {
  protected:
    ScratchDirectory scratch;
};

// Existing files are never truncated or appended to, and the numbered names are only used
// once the plain one cannot be created.
TEST_P(TimestampedFileTest, CreatesFirstFreeNameAndLeavesOthersAlone) {
    const FallbackCase& c = GetParam();
    if (c.plainNameIsDirectory) {
        std::filesystem::create_directory("20240305070809.dwl");
    }
    for (const std::string& name : c.existingFiles) {
        writeFile(name, bytesOf("keep " + name));
    }

    std::string path;
    std::FILE* file = createTimestampedFile(fixedTime(), "dwl", &path);

    ASSERT_NE(file, nullptr);
    EXPECT_EQ(path, c.expectedName);
    EXPECT_GE(std::fputs("new", file), 0);
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(readFile(c.expectedName), bytesOf("new"));
    for (const std::string& name : c.existingFiles) {
        EXPECT_EQ(readFile(name), bytesOf("keep " + name)) << name;
    }
}

std::vector<std::string> existingNames(int numberedUpTo) {
    std::vector<std::string> names = {"20240305070809.dwl"};
    for (int i = 1; i <= numberedUpTo; ++i) {
        names.push_back("20240305070809_" + std::to_string(i) + ".dwl");
    }
    return names;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimestampedFileTest,
    ::testing::Values(
        FallbackCase{"free", {}, false, "20240305070809.dwl"},
        FallbackCase{"plainExists", existingNames(0), false, "20240305070809_1.dwl"},
        FallbackCase{"plainIsDirectory", {}, true, "20240305070809_1.dwl"},
        FallbackCase{"upToThirdExist", existingNames(3), false, "20240305070809_4.dwl"},
        FallbackCase{"ninthFree", existingNames(8), false, "20240305070809_9.dwl"},
        // Numbers go on without an end, so no sheet is lost however many share a second.
        FallbackCase{"firstTenExist", existingNames(9), false, "20240305070809_10.dwl"},
        FallbackCase{"firstHundredExist", existingNames(99), false, "20240305070809_100.dwl"},
        // A free numbered name is not used while the plain one is free.
        FallbackCase{"gapBeforeNumbered", {"20240305070809_1.dwl"}, false, "20240305070809.dwl"}),
    [](const ::testing::TestParamInfo<FallbackCase>& testCase) {
        return std::string(testCase.param.scenario);
    });

// Any failure other than a taken name ends the search at once, with errno and the name tried.
TEST(TimestampedFileFailureTest, DirectoryGoneFailsAtTheFirstName) {
    ScratchDirectory scratch;
    std::error_code error;
    if (!std::filesystem::remove(std::filesystem::current_path(), error)) {
        // Windows keeps a process's current directory from being removed.
        GTEST_SKIP() << "the current directory cannot be removed here: " << error.message();
    }

    std::string path;
    errno = 0;
    EXPECT_EQ(createTimestampedFile(fixedTime(), "dwl", &path), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(path, "20240305070809.dwl");
}

}  // namespace
