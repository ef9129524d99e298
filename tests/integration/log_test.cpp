// Drawing-log files written with -f: the header with every pen, the records as relayed,
// one file per sheet between clears, names from the local time, and no file without -f.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/board_client.h"
#include "support/console_text.h"
#include "support/server_process.h"

namespace board_test {
namespace {

struct Pen {
    uint8_t width = 1;
    uint8_t fore = 255;
    uint8_t back = 0;
};

// The 32-byte header: magic, version, 500 x 250, then each slot's pen as attribute records.
Bytes logHeader(const std::vector<Pen>& pens) {
    Bytes header = {'D', 'W', 'L', 0x02, 0xF4, 0x01, 0xFA, 0x00};
    for (size_t slot = 0; slot < pens.size(); ++slot) {
        const auto stamp = static_cast<uint8_t>(slot << 6);
        const Bytes records = {static_cast<uint8_t>(0x20 | stamp), pens[slot].width,
                               static_cast<uint8_t>(0x2A | stamp), pens[slot].fore,
                               static_cast<uint8_t>(0x2B | stamp), pens[slot].back};
        header.insert(header.end(), records.begin(), records.end());
    }
    return header;
}

std::string localStamp(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

std::string localStampNow() {
    return localStamp(std::time(nullptr));
}

// Names are the local time of opening, "YYYYMMDDhhmmss", with "_1", "_2", ... for a name taken.
void expectLogName(const std::filesystem::path& file, const std::string& notBefore,
                   const std::string& notAfter) {
    const std::string name = file.filename().string();
    static const std::regex FORM(R"((\d{14})(_[1-9]\d*)?\.dwl)");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(name, parts, FORM)) << name;
    EXPECT_GE(parts[1].str(), notBefore) << name;
    EXPECT_LE(parts[1].str(), notAfter) << name;
}

void expectFile(const std::filesystem::path& file, const Bytes& expected) {
    const std::string mismatch = describeMismatch(expected, readFileBytes(file));
    EXPECT_TRUE(mismatch.empty()) << file.filename() << ": " << mismatch;
}

TEST(LogTest, FirstPointFromSlotOneMakesA37ByteLogCompleteAfterShutdown) {
    const Bytes expected = {'D',  'W',  'L',  0x02, 0xF4, 0x01, 0xFA, 0x00, 0x20, 0x01,
                            0x2A, 0xFF, 0x2B, 0x00, 0x60, 0x01, 0x6A, 0xFF, 0x6B, 0x00,
                            0xA0, 0x01, 0xAA, 0xFF, 0xAB, 0x00, 0xE0, 0x01, 0xEA, 0xFF,
                            0xEB, 0x00, 0x40, 0x0A, 0x00, 0x05, 0x80};
    for (const bool byMenu : {true, false}) {
        SCOPED_TRACE(byMenu ? "shut down by 0" : "shut down by SIGTERM");
        Board board({"-f"});
        board.joinMember();
        board.joinMember();
        const std::string before = localStampNow();
        board.relay(1, 0x00, {0x0A, 0x00, 0x05, 0x80});
        if (byMenu) {
            board.server().writeStdin("0\n");
        } else {
            board.server().signal(SIGTERM);
        }
        ASSERT_EQ(board.server().waitForExit(), ExitStatus::exited(0));
        const std::string after = localStampNow();
        const auto files = board.server().filesEndingIn(".dwl");
        ASSERT_EQ(files.size(), 1u);
        expectLogName(files[0], before, after);
        expectFile(files[0], expected);
    }
}

TEST(LogTest, AllClearStartsANewFileAndEmptySheetsLeaveNone) {
    Board board({"-f"});
    board.joinMember();
    ServerProcess& server = board.server();
    const std::string before = localStampNow();

    board.relay(0, 0x00, point(1, 1));
    board.relay(0, 0x1F);
    board.relay(0, 0x1F);
    board.relay(0, 0x08, concat({point(2, 2), point(3, 3)}));
    // The second clear came before this command on the same connection, so the first file
    // has been closed and is complete on disk.
    const auto firstSheet = server.filesEndingIn(".dwl");
    ASSERT_FALSE(firstSheet.empty());
    expectFile(firstSheet[0], concat({logHeader({{}, {}, {}, {}}), {0x00}, point(1, 1)}));

    board.relay(0, 0x1F);
    const Bytes bezier = concat({point(4, 4), point(5, 5), point(6, 6), point(7, 7)});
    board.relay(0, 0x12, bezier);
    server.writeStdin("0\n");
    ASSERT_EQ(server.waitForExit(), ExitStatus::exited(0));
    const std::string after = localStampNow();

    // Three sheets opened well within two seconds: at least two share a second, and the later
    // of those takes the "_1" name instead of replacing the earlier file.
    const auto files = server.filesEndingIn(".dwl");
    ASSERT_EQ(files.size(), 3u);
    bool numbered = false;
    for (const auto& file : files) {
        expectLogName(file, before, after);
        numbered = numbered || file.filename().string().find("_1.dwl") != std::string::npos;
    }
    EXPECT_TRUE(numbered) << files[0].filename() << " " << files[1].filename() << " "
                          << files[2].filename();
    expectFile(files[0], concat({logHeader({{}, {}, {}, {}}), {0x00}, point(1, 1)}));
    expectFile(files[1], concat({logHeader({{}, {}, {}, {}}), {0x08}, point(2, 2), point(3, 3)}));
    expectFile(files[2], concat({logHeader({{}, {}, {}, {}}), {0x12}, bezier}));
}

TEST(LogTest, PenChangesWhileAFileIsPendingGoIntoTheNextHeader) {
    Board board({"-f"});
    for (int i = 0; i < 3; ++i) {
        board.joinMember();
    }
    board.relay(2, 0x20, {5});
    board.relay(2, 0x00, point(7, 8));
    board.relay(2, 0x2A, {12});
    board.relay(0, 0x1F);
    board.relay(1, 0x2B, {9});
    board.relay(0, 0x08, concat({point(-1, 1), point(1, -1)}));
    board.server().signal(SIGTERM);
    ASSERT_EQ(board.server().waitForExit(), ExitStatus::exited(0));

    const auto files = board.server().filesEndingIn(".dwl");
    ASSERT_EQ(files.size(), 2u);
    expectFile(files[0],
               concat({logHeader({{}, {}, {5, 255, 0}, {}}), {0x80}, point(7, 8), {0xAA, 12}}));
    expectFile(
        files[1],
        concat({logHeader({{}, {1, 255, 9}, {5, 12, 0}, {}}), {0x08}, point(-1, 1), point(1, -1)}));
}

// Many sheets within one second, past the names "_1" to "_9": every sheet keeps a file of its
// own and the board goes on. The plain and the first nine numbered names of the next seconds
// are taken beforehand, so every sheet needs a number of 10 or more.
TEST(LogTest, ElevenSheetsAndMoreInOneSecondEachKeepTheirFileAndTheBoardGoesOn) {
    Board board({"-f"});
    board.joinMember();
    board.joinMember();
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t <= now + 5; ++t) {
        const std::string stamp = localStamp(t);
        std::filesystem::create_directory(board.server().workDir() / (stamp + ".dwl"));
        for (int n = 1; n <= 9; ++n) {
            std::filesystem::create_directory(board.server().workDir() /
                                              (stamp + "_" + std::to_string(n) + ".dwl"));
        }
    }

    constexpr int SHEETS = 12;
    for (int sheet = 0; sheet < SHEETS; ++sheet) {
        board.relay(sheet % 2, 0x00, point(sheet, 100 + sheet));
        board.relay(sheet % 2, 0x1F);
    }
    ASSERT_LT(std::time(nullptr), now + 5) << "the machine is too slow for this test's window";
    board.relay(1, 0x2A, {3});  // still serving
    board.server().writeStdin("0\n");
    ASSERT_EQ(board.server().waitForExit(), ExitStatus::exited(0));
    EXPECT_EQ(board.server().stderrBytes(), "");

    std::vector<Bytes> sheets;
    std::set<std::string> numbers;
    static const std::regex FORM(R"(\d{14}_(\d+)\.dwl)");
    for (const auto& file : board.server().filesEndingIn(".dwl")) {
        if (!std::filesystem::is_regular_file(file)) {
            continue;
        }
        const std::string name = file.filename().string();
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(name, parts, FORM)) << name;
        EXPECT_GE(std::stoi(parts[1].str()), 10) << name;
        numbers.insert(parts[1].str());
        sheets.push_back(readFileBytes(file));
    }
    ASSERT_EQ(sheets.size(), static_cast<size_t>(SHEETS));
    // Twelve sheets within at most six seconds: some second holds two, so a number past 10.
    EXPECT_EQ(numbers.count("11"), 1u);
    for (int sheet = 0; sheet < SHEETS; ++sheet) {
        const Bytes expected = concat({logHeader({{}, {}, {}, {}}),
                                       {static_cast<uint8_t>((sheet % 2) << 6)},
                                       point(sheet, 100 + sheet)});
        EXPECT_EQ(std::count(sheets.begin(), sheets.end(), expected), 1) << "sheet " << sheet;
    }
}

// Bytes that follow a command's code byte, by the bare code (drawing, clear and attributes).
size_t payloadBytes(uint8_t code) {
    code &= 0x3F;
    if (code == 0x12) {
        return 16;
    }
    if (code <= 0x11) {
        return code == 0x04 || code == 0x05 || code >= 0x08 ? 8 : 4;
    }
    return code == 0x1F ? 0 : 1;
}

bool isCommand(uint8_t code) {
    return code <= 0x12 || code == 0x1F || code == 0x20 || code == 0x2A || code == 0x2B;
}

// A member's burst of mixed commands, with bytes that are no command between them, and the
// commands as every member should receive them (stamped with the slot, in order).
struct Burst {
    Bytes wire;
    std::vector<Bytes> relayed;
};

Burst burstFrom(int slot, int clearAt) {
    Burst burst;
    const auto add = [&](uint8_t code, const Bytes& payload) {
        const Bytes command = concat({{code}, payload});
        burst.wire.insert(burst.wire.end(), command.begin(), command.end());
        if (isCommand(code)) {
            burst.relayed.push_back(concat({{static_cast<uint8_t>(code | slot << 6)}, payload}));
        }
    };
    for (int i = 0; i < 40; ++i) {
        add(0x00, point(slot * 1000 + i, -i));
        add(0x08, concat({point(i, slot), point(-slot, i)}));
        add(slot % 2 == 1 ? 0x13 : 0x45, {});  // skipped by the server
        add(0x12, concat({point(i, 1), point(i, 2), point(slot, 3), point(slot, 4)}));
        add(0x20, {static_cast<uint8_t>(slot * 50 + i)});
        add(0x2A, {static_cast<uint8_t>(i * 5 + slot)});
        add(0x11, concat({point(-i, -slot), point(i * 7, 9)}));
        add(0x2B, {static_cast<uint8_t>(200 - i - slot)});
        if (i == clearAt) {
            add(0x1F, {});
        }
    }
    return burst;
}

// Complete commands among the first `length` bytes of a burst.
size_t commandsWithin(const Bytes& wire, size_t length) {
    size_t count = 0;
    for (size_t at = 0; at < wire.size();) {
        const size_t size = isCommand(wire[at]) ? 1 + payloadBytes(wire[at]) : 1;
        if (at + size > length) {
            break;
        }
        count += isCommand(wire[at]) ? 1 : 0;
        at += size;
    }
    return count;
}

// A place past the middle of a burst that falls inside a Bezier command.
size_t insideACommand(const Bytes& wire) {
    size_t at = 0;
    while (at < wire.size() / 2 || wire[at] != 0x12) {
        at += isCommand(wire[at]) ? 1 + payloadBytes(wire[at]) : 1;
    }
    return at + 7;
}

std::vector<Bytes> readRelayed(BoardClient& member, size_t count) {
    std::vector<Bytes> messages;
    for (size_t i = 0; i < count; ++i) {
        Bytes message = member.readExact(1);
        const Bytes payload = member.readExact(payloadBytes(message[0]));
        message.insert(message.end(), payload.begin(), payload.end());
        messages.push_back(std::move(message));
    }
    return messages;
}

// The log files that relaying `order` writes, by the file format: a sheet's file begins at
// its first drawing command, with the pens as they are then; a pen change is recorded only
// while a file is open; a clear ends the sheet.
std::vector<Bytes> expectedLogs(const std::vector<Bytes>& order) {
    std::vector<Pen> pens(4);
    std::vector<Bytes> files;
    bool pending = true;
    for (const Bytes& message : order) {
        const uint8_t code = message[0] & 0x3F;
        Pen& pen = pens[message[0] >> 6];
        if (code == 0x1F) {
            pending = true;
            continue;
        }
        if (code <= 0x12 && pending) {
            files.push_back(logHeader(pens));
            pending = false;
        }
        if (code == 0x20) {
            pen.width = message[1];
        } else if (code == 0x2A) {
            pen.fore = message[1];
        } else if (code == 0x2B) {
            pen.back = message[1];
        }
        if (!pending) {
            files.back().insert(files.back().end(), message.begin(), message.end());
        }
    }
    return files;
}

TEST(LogTest, BurstsFromEveryMemberReachEveryoneAndTheLogInOneOrder) {
    Board board({"-f"});
    for (int i = 0; i < 4; ++i) {
        board.joinMember();
    }
    std::vector<Burst> bursts;
    for (int slot = 0; slot < 4; ++slot) {
        bursts.push_back(burstFrom(slot, slot == 1 ? 20 : slot == 2 ? 30 : -1));
    }
    // Every burst goes out in two pieces split inside a command: the server holds the piece
    // of a command until its rest comes.
    size_t firstPieces = 0;
    size_t total = 0;
    for (int slot = 0; slot < 4; ++slot) {
        const Bytes& wire = bursts[slot].wire;
        const auto split = static_cast<std::ptrdiff_t>(insideACommand(wire));
        board.member(slot).send(Bytes(wire.begin(), wire.begin() + split));
        firstPieces += commandsWithin(wire, static_cast<size_t>(split));
        total += bursts[slot].relayed.size();
    }
    std::vector<std::vector<Bytes>> received(4);
    for (int slot = 0; slot < 4; ++slot) {
        received[slot] = readRelayed(board.member(slot), firstPieces);
    }
    for (int slot = 0; slot < 4; ++slot) {
        const Bytes& wire = bursts[slot].wire;
        board.member(slot).send(
            Bytes(wire.begin() + static_cast<std::ptrdiff_t>(insideACommand(wire)), wire.end()));
    }
    for (int slot = 0; slot < 4; ++slot) {
        const auto rest = readRelayed(board.member(slot), total - firstPieces);
        received[slot].insert(received[slot].end(), rest.begin(), rest.end());
    }

    // One order for all, and in it every member's commands as it sent them.
    for (int slot = 1; slot < 4; ++slot) {
        EXPECT_TRUE(received[slot] == received[0]) << "member " << slot << " saw another order";
    }
    for (int sender = 0; sender < 4; ++sender) {
        std::vector<Bytes> fromSender;
        for (const Bytes& message : received[0]) {
            if (message[0] >> 6 == sender) {
                fromSender.push_back(message);
            }
        }
        EXPECT_TRUE(fromSender == bursts[sender].relayed) << "slot " << sender << "'s commands";
    }

    board.server().signal(SIGTERM);
    ASSERT_EQ(board.server().waitForExit(), ExitStatus::exited(0));
    const auto files = board.server().filesEndingIn(".dwl");
    const std::vector<Bytes> expected = expectedLogs(received[0]);
    ASSERT_EQ(files.size(), expected.size());
    for (size_t i = 0; i < files.size(); ++i) {
        expectFile(files[i], expected[i]);
    }
}

TEST(LogTest, CommandsDroppedDuringAHandOverLeaveNoTrace) {
    Board board({"-f"});
    BoardClient& member = board.joinMember();
    BoardClient newcomer;
    beginJoin(newcomer, board.port(), member);
    // One burst while the join waits for the picture: all of it is consumed and lost, the pen
    // change included.
    member.send(concat({{0x00}, point(1, 2), {0x20, 9}, {0x1F}, {0x2B, 7}, {0x08}, point(3, 4),
                        point(5, 6)}));
    member.sendImgData(rawPicture(patternFrame(3)));
    EXPECT_EQ(newcomer.readJoin().count, 2);
    member.expectBytes({0x3E, 0x2C, 0x02});

    member.sendCommand(0x00, point(7, 7));
    member.expectRelayed(0, 0x00, point(7, 7));
    newcomer.expectRelayed(0, 0x00, point(7, 7));
    board.server().signal(SIGTERM);
    ASSERT_EQ(board.server().waitForExit(), ExitStatus::exited(0));
    const auto files = board.server().filesEndingIn(".dwl");
    ASSERT_EQ(files.size(), 1u);
    expectFile(files[0], concat({logHeader({{}, {}, {}, {}}), {0x00}, point(7, 7)}));
}

// Only a real failure to create a file is fatal: here the working directory has gone.
TEST(LogTest, LogThatCannotBeCreatedStopsTheServerInOrderWithStatusOne) {
    Board board({"-f"});
    board.joinMember();
    board.joinMember();
    ASSERT_TRUE(std::filesystem::remove(board.server().workDir()));

    board.relay(1, 0x00, point(1, 2));  // relayed first, then the log cannot be created
    EXPECT_TRUE(board.server().waitForStderr(LOG_OPEN_FAILED));
    ASSERT_EQ(board.server().waitForExit(), ExitStatus::exited(1));
    // The orderly shutdown closed both members' connections (member 0 may first learn that
    // member 1 has gone).
    board.member(1).expectClosed();
    board.member(0).readUntilClosed();
}

TEST(LogTest, NoFileWithoutTheOption) {
    Board board;
    board.joinMember();
    board.relay(0, 0x00, point(1, 1));
    board.relay(0, 0x1F);
    board.relay(0, 0x20, {3});
    board.relay(0, 0x08, concat({point(2, 2), point(3, 3)}));
    board.server().writeStdin("0\n");
    ASSERT_EQ(board.server().waitForExit(), ExitStatus::exited(0));
    EXPECT_TRUE(std::filesystem::is_empty(board.server().workDir()));
}

}  // namespace
}  // namespace board_test
