#include "record/snapshot.h"

#include <signal.h>
#include <sys/resource.h>

#include "common/frame.h"
#include "support/scratch_directory.h"

namespace {

constexpr std::size_t ROWS_SIZE = 125000;

// Row r of the picture is filled with the value r, so every row is told apart.
std::vector<uint8_t> rowNumberPicture() {
    std::vector<uint8_t> picture(ROWS_SIZE);
    for (std::size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<uint8_t>(i / 500);
    }
    return picture;
}

// The same picture as an SRL stream, written out by hand: per row a one-byte literal, then
// 255 + 244 repeats across an empty literal.
std::vector<uint8_t> rowNumberStream() {
    std::vector<uint8_t> stream;
    for (int row = 0; row < 250; ++row) {
        const uint8_t segments[] = {0x01, static_cast<uint8_t>(row), 0xFF, 0x00, 0xF4};
        stream.insert(stream.end(), std::begin(segments), std::end(segments));
    }
    return stream;
}

// Picture bytes padded into a 125000-byte image buffer, as the server holds an SRL upload.
std::vector<uint8_t> imageBuffer(const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> buffer(ROWS_SIZE);
    std::copy(stream.begin(), stream.end(), buffer.begin());
    return buffer;
}

// "YYYYMMDDhhmmss.bmp" or "YYYYMMDDhhmmss_N.bmp" (N a number from 1 on).
bool isTimestampedBitmapName(const std::string& name) {
    const std::string digits = "0123456789";
    if (name.find_first_not_of(digits) != 14 || !name.ends_with(".bmp")) {
        return false;
    }
    const std::string rest = name.substr(14, name.size() - 14 - 4);
    return rest.empty() || (rest.size() >= 2 && rest[0] == '_' && rest[1] != '0' &&
                            rest.find_first_not_of(digits, 1) == std::string::npos);
}

class SnapshotTest : public ::testing::Test {
  protected:
    // The name written, or "" when nothing was saved.
    std::string save(int32_t mode, const std::vector<uint8_t>& image, int32_t imageLength) {
        return saveSnapshot(mode, image.data(), imageLength, fixedTime(), BOARD_TEMPLATE_PATH).path;
    }

    // The file must be the template followed by the picture's rows, bottom row first.
    void expectBitmapOf(const std::string& path, const std::vector<uint8_t>& picture) {
        const std::vector<uint8_t> file = readFile(path);
        ASSERT_EQ(file.size(), templateBytes.size() + ROWS_SIZE) << path;
        EXPECT_TRUE(std::equal(templateBytes.begin(), templateBytes.end(), file.begin())) << path;
        for (std::size_t block = 0; block < 250; ++block) {
            const std::size_t row = 249 - block;
            EXPECT_TRUE(std::equal(picture.begin() + row * 500, picture.begin() + row * 500 + 500,
                                   file.begin() + templateBytes.size() + block * 500))
                << path << ": block " << block << " is not row " << row;
        }
    }

    ScratchDirectory scratch;
    const std::vector<uint8_t> templateBytes = readFile(BOARD_TEMPLATE_PATH);
};

TEST_F(SnapshotTest, RawAndSrlOfTheSamePictureGiveIdenticalBitmaps) {
    ASSERT_EQ(templateBytes.size(), 1078u);
    const std::vector<uint8_t> picture = rowNumberPicture();
    const std::vector<uint8_t> stream = rowNumberStream();

    const std::string raw = save(IMAGE_MODE_RAW, picture, 0);
    const std::string srl =
        save(IMAGE_MODE_SRL, imageBuffer(stream), static_cast<int32_t>(stream.size()));

    ASSERT_EQ(raw, "20240305070809.bmp");
    ASSERT_EQ(srl, "20240305070809_1.bmp");
    expectBitmapOf(raw, picture);
    const std::vector<uint8_t> rawFile = readFile(raw);
    EXPECT_EQ(readFile(srl), rawFile);
    // The last 500 bytes are the top row (all 0), the first pixel row the bottom one (all 249).
    EXPECT_EQ(std::vector<uint8_t>(rawFile.end() - 500, rawFile.end()),
              std::vector<uint8_t>(500, 0));
    EXPECT_EQ(std::vector<uint8_t>(rawFile.begin() + 1078, rawFile.begin() + 1578),
              std::vector<uint8_t>(500, 249));
}

struct SrlCase {
    const char* scenario;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> leadingPixels;  // the picture starts with these; every other pixel is 0
    uint8_t fill;                        // ... or with this value, when leadingPixels is empty
};

void PrintTo(const SrlCase& c, std::ostream* out) {
    *out << c.scenario;
}

class SnapshotSrlTest : public SnapshotTest, public ::testing::WithParamInterface<SrlCase> {};

TEST_P(SnapshotSrlTest, DecodesIntoAFrameWhoseUnreachedPixelsAreZero) {
    const SrlCase& c = GetParam();
    std::vector<uint8_t> picture(ROWS_SIZE, c.fill);
    std::copy(c.leadingPixels.begin(), c.leadingPixels.end(), picture.begin());

    const std::string path =
        save(IMAGE_MODE_SRL, imageBuffer(c.stream), static_cast<int32_t>(c.stream.size()));

    ASSERT_EQ(path, "20240305070809.bmp");
    expectBitmapOf(path, picture);
}

// 01 05, then FF 00 490 times, then 32: 1 + 490 * 255 + 50 = 125001 pixels of 5.
std::vector<uint8_t> oneTooManyFives() {
    std::vector<uint8_t> stream = {0x01, 0x05};
    for (int i = 0; i < 490; ++i) {
        stream.push_back(0xFF);
        stream.push_back(0x00);
    }
    stream.push_back(0x32);
    return stream;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotSrlTest,
    ::testing::Values(SrlCase{"shortStream", {0x01, 0x07, 0x02, 0x01, 0x09}, {7, 7, 7, 9}, 0},
                      SrlCase{"emptyStream", {}, {}, 0},
                      SrlCase{"endsInsideLiteral", {0x04, 0x03, 0x02}, {3, 2}, 0},
                      SrlCase{"overflowIsCutAtTheFrame", oneTooManyFives(), {}, 5}),
    [](const ::testing::TestParamInfo<SrlCase>& testCase) {
        return std::string(testCase.param.scenario);
    });

TEST_F(SnapshotTest, OtherModesWriteTheTemplateOnly) {
    const std::vector<uint8_t> picture = rowNumberPicture();
    for (const int32_t mode : {2, -1, 255}) {
        const std::string path = save(mode, picture, 100);
        ASSERT_FALSE(path.empty()) << mode;
        EXPECT_EQ(readFile(path), templateBytes) << mode;
    }
}

TEST_F(SnapshotTest, OutcomeTellsHowTheRowsWereWrittenAndPrintsNothing) {
    using Rows = SnapshotOutcome::Rows;
    const struct {
        int32_t mode;
        Rows rows;
    } cases[] = {{IMAGE_MODE_RAW, Rows::fromRaw}, {IMAGE_MODE_SRL, Rows::fromSrl}, {2, Rows::none}};
    const std::vector<uint8_t> picture(ROWS_SIZE, 0);
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const SnapshotOutcome outcome =
            saveSnapshot(c.mode, picture.data(), 0, fixedTime(), BOARD_TEMPLATE_PATH);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.mode;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.mode;
        EXPECT_FALSE(outcome.path.empty()) << c.mode;
        EXPECT_EQ(outcome.rows, c.rows) << c.mode;
        EXPECT_EQ(outcome.failure, "") << c.mode;
    }
}

// Boards emptied many times in the same second each leave a complete bitmap of their own: the
// eleventh and twelfth go on past "_9".
TEST_F(SnapshotTest, EverySnapshotWithinOneSecondSurvives) {
    std::vector<std::string> names = {"20240305070809.bmp"};
    for (int n = 1; n <= 11; ++n) {
        names.push_back("20240305070809_" + std::to_string(n) + ".bmp");
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::vector<uint8_t> picture(ROWS_SIZE, static_cast<uint8_t>(0x40 + i));
        ASSERT_EQ(save(IMAGE_MODE_RAW, picture, 0), names[i]);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        expectBitmapOf(names[i], std::vector<uint8_t>(ROWS_SIZE, static_cast<uint8_t>(0x40 + i)));
    }
}

// With the default template name and the current time: a template of any size is copied whole.
TEST_F(SnapshotTest, CopiesTheWholeTemplateFromTheCurrentDirectory) {
    std::vector<uint8_t> largeTemplate(10007);
    for (std::size_t i = 0; i < largeTemplate.size(); ++i) {
        largeTemplate[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    writeFile("template.bmp", largeTemplate);
    const std::vector<uint8_t> picture = rowNumberPicture();

    const std::string path = saveSnapshot(IMAGE_MODE_RAW, picture.data(), 0).path;

    EXPECT_TRUE(isTimestampedBitmapName(path)) << path;
    const std::vector<uint8_t> file = readFile(path);
    ASSERT_EQ(file.size(), largeTemplate.size() + ROWS_SIZE);
    EXPECT_TRUE(std::equal(largeTemplate.begin(), largeTemplate.end(), file.begin()));
    EXPECT_EQ(file.back(), 0);  // last byte: row 0
    EXPECT_EQ(file[largeTemplate.size()], 249);
}

// A snapshot that cannot be made leaves no file behind, changes no other file, and says why.
TEST_F(SnapshotTest, UnsavedSnapshotLeavesNoFileAndTellsWhy) {
    struct Case {
        const char* scenario;
        void (*prepare)();
        const char* message;
    };
    const Case cases[] = {
        {"missingTemplate", [] {}, "cannot read template.bmp: No such file or directory"},
        {"templateIsDirectory", [] { std::filesystem::create_directory("template.bmp"); },
         "cannot read template.bmp: Is a directory"},
    };
    const std::vector<uint8_t> picture = rowNumberPicture();
    for (const Case& c : cases) {
        ScratchDirectory fresh;
        c.prepare();
        const std::vector<std::string> before = directoryEntries();

        const SnapshotOutcome outcome =
            saveSnapshot(IMAGE_MODE_RAW, picture.data(), 0, fixedTime());
        EXPECT_EQ(outcome.failure, c.message) << c.scenario;

        EXPECT_EQ(outcome.path, "") << c.scenario;
        EXPECT_EQ(directoryEntries(), before) << c.scenario;
        for (const std::string& name : before) {
            if (name != "template.bmp") {
                EXPECT_EQ(readFile(name), bytesOf("keep")) << c.scenario << " " << name;
            }
        }
    }
}

// Only a taken name moves on to the next number: in a directory that has been removed, the
// first name fails and is reported.
TEST_F(SnapshotTest, DirectoryGoneIsReportedWithTheNameTried) {
    ASSERT_TRUE(std::filesystem::remove(std::filesystem::current_path()));
    const std::vector<uint8_t> picture = rowNumberPicture();

    const SnapshotOutcome outcome =
        saveSnapshot(IMAGE_MODE_RAW, picture.data(), 0, fixedTime(), BOARD_TEMPLATE_PATH);

    EXPECT_EQ(outcome.path, "");
    EXPECT_EQ(outcome.failure, "cannot create 20240305070809.bmp: No such file or directory");
}

// A file-size limit makes a write fail part-way: in the template, in the rows, or in the last
// buffered bytes that only go out when the file is closed. The half-written file is removed.
TEST_F(SnapshotTest, FailedWriteRemovesTheSnapshot) {
    writeFile("template.bmp", templateBytes);
    const std::vector<uint8_t> picture = rowNumberPicture();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);

    for (const rlim_t limit : {rlim_t{100}, rlim_t{64 * 1024}, rlim_t{1078 + 125000 - 1}}) {
        rlimit limited = saved;
        limited.rlim_cur = limit;
        const bool limitSet = setrlimit(RLIMIT_FSIZE, &limited) == 0;
        const SnapshotOutcome outcome =
            saveSnapshot(IMAGE_MODE_RAW, picture.data(), 0, fixedTime());
        setrlimit(RLIMIT_FSIZE, &saved);

        ASSERT_TRUE(limitSet);
        EXPECT_EQ(outcome.path, "") << limit;
        EXPECT_EQ(outcome.failure, "cannot write 20240305070809.bmp: File too large") << limit;
        EXPECT_EQ(directoryEntries(), std::vector<std::string>{"template.bmp"}) << limit;
    }
    signal(SIGXFSZ, previousHandler);
}

}  // namespace
