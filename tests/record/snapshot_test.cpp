#include "record/snapshot.h"

#include <signal.h>
#include <sys/resource.h>

#include "common/frame.h"
#include "scratch_directory.h"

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

// "YYYYMMDDhhmmss.bmp" or "YYYYMMDDhhmmss_N.bmp".
bool isTimestampedBitmapName(const std::string& name) {
    const std::size_t stampEnd = name.find_first_not_of("0123456789");
    if (stampEnd != 14) {
        return false;
    }
    const std::string rest = name.substr(stampEnd);
    return rest == ".bmp" || (rest.size() == 6 && rest[0] == '_' && rest[1] >= '1' &&
                              rest[1] <= '9' && rest.substr(2) == ".bmp");
}

class SnapshotTest : public ::testing::Test {
  protected:
    std::string save(int32_t mode, const std::vector<uint8_t>& image, int32_t imageLength,
                     bool debug = false) {
        return saveSnapshot(mode, image.data(), imageLength, debug, fixedTime(), TEMPLATE_BMP_PATH);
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
    const std::vector<uint8_t> templateBytes = readFile(TEMPLATE_BMP_PATH);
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

TEST_F(SnapshotTest, DebugLineNamesTheFormOnlyWhenRowsAreWritten) {
    struct Case {
        int32_t mode;
        bool debug;
        const char* printed;
    };
    const Case cases[] = {{IMAGE_MODE_RAW, true, "save BMP (RAW)\n"},
                          {IMAGE_MODE_SRL, true, "save BMP (SRL)\n"},
                          {IMAGE_MODE_RAW, false, ""},
                          {IMAGE_MODE_SRL, false, ""},
                          {2, true, ""}};
    const std::vector<uint8_t> picture(ROWS_SIZE, 0);
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        const std::string path = save(c.mode, picture, 0, c.debug);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.mode << " " << c.debug;
        EXPECT_FALSE(path.empty());
    }
}

// Two boards emptied in the same second give two complete bitmaps.
TEST_F(SnapshotTest, TwoSnapshotsInOneSecondBothSurvive) {
    const std::vector<uint8_t> first = rowNumberPicture();
    const std::vector<uint8_t> second(ROWS_SIZE, 0x55);

    ASSERT_EQ(save(IMAGE_MODE_RAW, first, 0), "20240305070809.bmp");
    ASSERT_EQ(save(IMAGE_MODE_RAW, second, 0), "20240305070809_1.bmp");

    expectBitmapOf("20240305070809.bmp", first);
    expectBitmapOf("20240305070809_1.bmp", second);
}

// With the default template name and the current time: a template of any size is copied whole.
TEST_F(SnapshotTest, CopiesTheWholeTemplateFromTheCurrentDirectory) {
    std::vector<uint8_t> largeTemplate(10007);
    for (std::size_t i = 0; i < largeTemplate.size(); ++i) {
        largeTemplate[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    writeFile("template.bmp", largeTemplate);
    const std::vector<uint8_t> picture = rowNumberPicture();

    const std::string path = saveSnapshot(IMAGE_MODE_RAW, picture.data(), 0, false);

    EXPECT_TRUE(isTimestampedBitmapName(path)) << path;
    const std::vector<uint8_t> file = readFile(path);
    ASSERT_EQ(file.size(), largeTemplate.size() + ROWS_SIZE);
    EXPECT_TRUE(std::equal(largeTemplate.begin(), largeTemplate.end(), file.begin()));
    EXPECT_EQ(file.back(), 0);  // last byte: row 0
    EXPECT_EQ(file[largeTemplate.size()], 249);
}

// A snapshot that cannot be made leaves no file behind, changes no other file, and says why.
TEST_F(SnapshotTest, UnsavedSnapshotLeavesNoFileAndOneLineOnStandardError) {
    struct Case {
        const char* scenario;
        void (*prepare)();
        const char* message;
    };
    const Case cases[] = {
        {"missingTemplate", [] {},
         "snapshot not saved: cannot read template.bmp: No such file or directory\n"},
        {"templateIsDirectory", [] { std::filesystem::create_directory("template.bmp"); },
         "snapshot not saved: cannot read template.bmp: Is a directory\n"},
        {"noFreeName",
         [] {
             writeFile("template.bmp", bytesOf("BM"));
             writeFile("20240305070809.bmp", bytesOf("keep"));
             for (int i = 1; i <= 9; ++i) {
                 writeFile("20240305070809_" + std::to_string(i) + ".bmp", bytesOf("keep"));
             }
         },
         "snapshot not saved: cannot create 20240305070809.bmp or its _1 to _9 names: File "
         "exists\n"},
    };
    const std::vector<uint8_t> picture = rowNumberPicture();
    for (const Case& c : cases) {
        ScratchDirectory fresh;
        c.prepare();
        const std::vector<std::string> before = directoryEntries();

        ::testing::internal::CaptureStderr();
        const std::string path = saveSnapshot(IMAGE_MODE_RAW, picture.data(), 0, true, fixedTime());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message) << c.scenario;

        EXPECT_EQ(path, "") << c.scenario;
        EXPECT_EQ(directoryEntries(), before) << c.scenario;
        for (const std::string& name : before) {
            if (name != "template.bmp") {
                EXPECT_EQ(readFile(name), bytesOf("keep")) << c.scenario << " " << name;
            }
        }
    }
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
        ::testing::internal::CaptureStderr();
        const bool limitSet = setrlimit(RLIMIT_FSIZE, &limited) == 0;
        const std::string path =
            saveSnapshot(IMAGE_MODE_RAW, picture.data(), 0, false, fixedTime());
        setrlimit(RLIMIT_FSIZE, &saved);
        const std::string message = ::testing::internal::GetCapturedStderr();

        ASSERT_TRUE(limitSet);
        EXPECT_EQ(path, "") << limit;
        EXPECT_EQ(message, "snapshot not saved: cannot write 20240305070809.bmp: File too large\n")
            << limit;
        EXPECT_EQ(directoryEntries(), std::vector<std::string>{"template.bmp"}) << limit;
    }
    signal(SIGXFSZ, previousHandler);
}

}  // namespace
