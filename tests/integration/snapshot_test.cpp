// Bitmap snapshots written with -b when the last member leaves: the template followed by the
// picture's rows bottom-up, the same file from RAW and SRL, the template alone for a picture
// without data, and one file per snapshot.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/board_client.h"
#include "support/server_process.h"

namespace board_test {
namespace {

// Row r holds r, 255 - r, then 498 pixels of (7r + 3) mod 256.
uint8_t rowFill(size_t row) {
    return static_cast<uint8_t>(row * 7 + 3);
}

Bytes rowsFrame() {
    Bytes frame(FRAME_BYTES);
    for (size_t row = 0; row < FRAME_BYTES / ROW_BYTES; ++row) {
        uint8_t* line = frame.data() + row * ROW_BYTES;
        std::fill(line, line + ROW_BYTES, rowFill(row));
        line[0] = static_cast<uint8_t>(row);
        line[1] = static_cast<uint8_t>(255 - row);
    }
    return frame;
}

// The same picture as an SRL stream, row by row: a literal of three pixels, a repeat of 255,
// an empty literal and a repeat of 242.
Bytes rowsSrl() {
    Bytes stream;
    for (size_t row = 0; row < FRAME_BYTES / ROW_BYTES; ++row) {
        const Bytes segments = {
            3,  static_cast<uint8_t>(row), static_cast<uint8_t>(255 - row), rowFill(row), 255, 0,
            242};
        stream.insert(stream.end(), segments.begin(), segments.end());
    }
    return stream;
}

Bytes templateBytes() {
    const Bytes bytes = readFileBytes(BOARD_TEMPLATE_PATH);
    if (bytes.empty()) {
        failAt(std::source_location::current(), "no template at " BOARD_TEMPLATE_PATH);
    }
    return bytes;
}

// The template, then the rows from the bottom one (249) up to the top one (0).
Bytes bitmapOf(const Bytes& frame) {
    Bytes bitmap = templateBytes();
    for (size_t row = FRAME_BYTES / ROW_BYTES; row-- > 0;) {
        const auto line = frame.begin() + static_cast<std::ptrdiff_t>(row * ROW_BYTES);
        bitmap.insert(bitmap.end(), line, line + static_cast<std::ptrdiff_t>(ROW_BYTES));
    }
    return bitmap;
}

void copyTemplateTo(const ServerProcess& server) {
    std::filesystem::copy_file(BOARD_TEMPLATE_PATH, server.workDir() / "template.bmp");
}

// The .bmp files in the server's directory other than the template, by name.
std::vector<std::filesystem::path> snapshotsOf(const ServerProcess& server) {
    auto files = server.filesEndingIn(".bmp");
    std::erase_if(files, [](const auto& file) { return file.filename() == "template.bmp"; });
    return files;
}

TEST(SnapshotTest, LastLeaversPicturesBecomeBitmapsOnTheTemplate) {
    Board board({"-b"});
    ServerProcess& server = board.server();
    copyTemplateTo(server);
    const Bytes frame = rowsFrame();

    board.joinMember();
    board.joinMember();
    board.cut(1);  // members remain: no snapshot
    board.cut(0, rawPicture(frame));
    board.joinMember();
    board.cut(0, srlPicture(rowsSrl()));
    board.joinMember();
    board.cut(0, {0x02});
    server.writeStdin("0\n");
    ASSERT_EQ(server.waitForExit(), ExitStatus::exited(0));

    const auto files = snapshotsOf(server);
    ASSERT_EQ(files.size(), 3u);
    const Bytes fromRaw = readFileBytes(files[0]);
    const Bytes expected = bitmapOf(frame);
    EXPECT_EQ(describeMismatch(expected, fromRaw), "");
    EXPECT_EQ(fromRaw.size(), templateBytes().size() + FRAME_BYTES);
    const auto rowBytes = static_cast<std::ptrdiff_t>(ROW_BYTES);
    EXPECT_TRUE(Bytes(fromRaw.end() - rowBytes, fromRaw.end()) ==
                Bytes(frame.begin(), frame.begin() + rowBytes));
    EXPECT_EQ(describeMismatch(fromRaw, readFileBytes(files[1])), "");
    EXPECT_EQ(describeMismatch(templateBytes(), readFileBytes(files[2])), "");

    // Three snapshots well within two seconds: at least two share a second, and the later of
    // those gets its own "_1" file instead of being appended.
    static const std::regex NAME(R"(\d{14}(_[1-9])?\.bmp)");
    bool numbered = false;
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        EXPECT_TRUE(std::regex_match(name, NAME)) << name;
        numbered = numbered || name.find("_1.bmp") != std::string::npos;
    }
    EXPECT_TRUE(numbered) << files[0].filename() << " " << files[1].filename() << " "
                          << files[2].filename();
}

// The board empties many times within a second: with the plain name and "_1" to "_9" of the
// coming seconds taken, the next snapshot is still saved, under "_10" or later.
TEST(SnapshotTest, SnapshotIsSavedPastTheNinthNumberedName) {
    Board board({"-b", "-d"});
    ServerProcess& server = board.server();
    copyTemplateTo(server);
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t <= now + 5; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
        for (int n = 0; n <= 9; ++n) {
            const std::string suffix = n == 0 ? "" : "_" + std::to_string(n);
            std::filesystem::create_directory(server.workDir() / (stamp + suffix + ".bmp"));
        }
    }
    const Bytes frame = rowsFrame();

    board.joinMember();
    board.cut(0, rawPicture(frame));
    ASSERT_LT(std::time(nullptr), now + 5) << "the machine is too slow for this test's window";
    EXPECT_TRUE(server.waitForStdout("save BMP (RAW)\n"));
    server.writeStdin("0\n");
    ASSERT_EQ(server.waitForExit(), ExitStatus::exited(0));

    std::vector<std::filesystem::path> saved;
    for (const auto& file : snapshotsOf(server)) {
        if (std::filesystem::is_regular_file(file)) {
            saved.push_back(file);
        }
    }
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(std::regex_match(saved[0].filename().string(), std::regex(R"(\d{14}_10\.bmp)")))
        << saved[0].filename();
    EXPECT_EQ(describeMismatch(bitmapOf(frame), readFileBytes(saved[0])), "");
}

// A snapshot that cannot be saved leaves no file and one line on standard error; the board
// goes on.
TEST(SnapshotTest, UnsavedSnapshotIsReportedAndTheBoardGoesOn) {
    Board board({"-b", "-d"});
    board.joinMember();
    board.cut(0, rawPicture(rowsFrame()));
    EXPECT_TRUE(board.server().waitForStderr(
        "snapshot not saved: cannot read template.bmp: No such file or directory\n"));
    board.joinMember();
    board.relay(0, 0x00, point(1, 1));
    board.server().writeStdin("0\n");
    ASSERT_EQ(board.server().waitForExit(), ExitStatus::exited(0));
    EXPECT_TRUE(std::filesystem::is_empty(board.server().workDir()));
    EXPECT_EQ(board.server().stdoutBytes().find("save BMP"), std::string::npos);
}

TEST(SnapshotTest, NoBitmapWithoutTheOption) {
    Board board;
    copyTemplateTo(board.server());
    board.joinMember();
    board.cut(0, rawPicture(rowsFrame()));
    board.server().writeStdin("0\n");
    ASSERT_EQ(board.server().waitForExit(), ExitStatus::exited(0));
    EXPECT_TRUE(snapshotsOf(board.server()).empty());
}

}  // namespace
}  // namespace board_test
