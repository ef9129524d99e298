// Picture hand-over and leaving: answers in both forms, uploads that stall or lie about their
// length, members that leave or drop while asked, and the picture the last member leaves.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/board_client.h"
#include "support/server_process.h"

namespace board_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

const Bytes FRESH_ATTRIBUTES = {1, 255, 0, 1, 255, 0, 1, 255, 0, 1, 255, 0};

// Stand-in SRL bytes: the server forwards a stream without looking inside it.
Bytes streamBytes(size_t length) {
    Bytes stream(length);
    for (size_t i = 0; i < length; ++i) {
        stream[i] = static_cast<uint8_t>(i * 31 + i / 256);
    }
    return stream;
}

// A member left while the newcomer joined: the newcomer learns the final count either in its
// join or from a MEMBER_COUNT right after it, if the join completed before the departure.
void expectCountSettlesAt(BoardClient& newcomer, const JoinReply& reply, int count) {
    if (reply.count != count) {
        EXPECT_EQ(reply.count, count + 1);
        newcomer.expectCount(count);
    }
}

// Makes sure the server has handled everything the member sent so far: its thread reads in
// order, so once a relay of a later command comes back, the earlier messages are done.
void roundTrip(BoardClient& member, int slot) {
    member.sendCommand(0x2A, {0x11});
    member.expectRelayed(slot, 0x2A, {0x11});
}

// The member in slot 0 uploads a picture unasked; the server holds it once this returns.
Bytes holdPicture(BoardClient& member, int pattern) {
    const Bytes held = patternFrame(pattern);
    member.sendImgData(rawPicture(held));
    roundTrip(member, 0);
    return held;
}

TEST(HandOverTest, AnswerInEitherFormReachesTheNewcomerUnchanged) {
    struct Case {
        const char* name;
        Bytes picture;  // as the member sends it after IMG_DATA, and the newcomer receives it
    };
    const std::vector<Case> cases = {
        {"RAW", concat({{0x00}, patternFrame(5)})},
        {"SRL", concat({{0x01, 0x10, 0x27, 0x00, 0x00}, streamBytes(10000)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerProcess server;
        server.startListening();
        BoardClient member;
        member.connect(server.port());
        ASSERT_EQ(member.join().slot, 0);
        BoardClient newcomer;
        beginJoin(newcomer, server.port(), member);
        member.send(concat({{0x30}, c.picture}));
        newcomer.expectBytes(concat({{0x01}, FRESH_ATTRIBUTES, c.picture, {0x2C, 0x02}}));
        member.expectBytes({0x3E, 0x2C, 0x02});
    }
}

TEST(HandOverTest, StalledRawUploadIsCutOffAfterThirtySeconds) {
    ServerProcess server;
    server.startListening();
    BoardClient member;
    member.connect(server.port());
    ASSERT_EQ(member.join().slot, 0);
    BoardClient newcomer;
    beginJoin(newcomer, server.port(), member);

    const Bytes frame = patternFrame(2);
    const Bytes sent(frame.begin(), frame.begin() + 1000);
    member.send(concat({{0x30, 0x00}, sent}));
    const auto stalled = Clock::now();
    const JoinReply reply = newcomer.readJoin(seconds(60));
    EXPECT_GE(Clock::now() - stalled, seconds(28));
    EXPECT_EQ(reply.mode, 0);
    EXPECT_EQ(describeMismatch(concat({sent, Bytes(FRAME_BYTES - 1000, 0)}), reply.picture), "");
    EXPECT_EQ(reply.count, 2);
    member.expectBytes({0x3E, 0x2C, 0x02});
}

TEST(HandOverTest, SrlLengthOutsideTheFrameIsRefusedAndTheHeldPictureStays) {
    for (const int32_t length : {125001, -1}) {
        SCOPED_TRACE("length " + std::to_string(length));
        Board board;
        BoardClient& member = board.joinMember();
        const Bytes held = holdPicture(member, 4);

        BoardClient newcomer;
        beginJoin(newcomer, board.port(), member);
        member.send(concat({{0x30, 0x01}, le32(length)}));
        // The join may complete before the refused uploader is gone.
        const Bytes beforeClose = member.readUntilClosed();
        EXPECT_TRUE(beforeClose.empty() || beforeClose == Bytes({0x3E, 0x2C, 0x02}))
            << hex(beforeClose);

        const JoinReply reply = newcomer.readJoin();
        EXPECT_EQ(reply.slot, 1);
        EXPECT_EQ(reply.mode, 0);
        EXPECT_TRUE(reply.picture == held);
        expectCountSettlesAt(newcomer, reply, 1);
    }
}

TEST(HandOverTest, AskedMemberDroppingLetsTheJoinFinishWithTheHeldPicture) {
    Board board;
    BoardClient& member = board.joinMember();
    const Bytes held = holdPicture(member, 9);

    BoardClient newcomer;
    beginJoin(newcomer, board.port(), member);
    board.drop(0);
    const JoinReply reply = newcomer.readJoin();
    EXPECT_EQ(reply.slot, 1);
    EXPECT_EQ(reply.mode, 0);
    EXPECT_TRUE(reply.picture == held);
    expectCountSettlesAt(newcomer, reply, 1);

    // The board works again: commands are relayed and the next join asks the newcomer.
    roundTrip(newcomer, 1);
    BoardClient third;
    beginJoin(third, board.port(), newcomer, 1);
    newcomer.sendImgData(rawPicture(held));
    const JoinReply thirdReply = third.readJoin();
    EXPECT_EQ(thirdReply.slot, 0);
    EXPECT_EQ(thirdReply.count, 2);
    newcomer.expectBytes({0x3E, 0x2C, 0x02});
}

TEST(HandOverTest, CutByOneOfThreeAnnouncesTheCountAndFreesTheSlot) {
    Board board;
    for (int i = 0; i < 3; ++i) {
        board.joinMember();
    }
    board.cut(1);
    board.joinMember();
    EXPECT_EQ(board.lastJoin().slot, 1);
    EXPECT_EQ(board.lastJoin().count, 3);
}

TEST(HandOverTest, DroppedMemberLowersTheCountSoTheLastLeaverHandsItsPictureOver) {
    Board board;
    for (int i = 0; i < 3; ++i) {
        board.joinMember();
    }
    board.drop(1);
    board.cut(0);
    const Bytes last = patternFrame(6);
    board.cut(2, rawPicture(last));
    board.joinMember();
    EXPECT_TRUE(board.lastJoin().picture == last);
}

// The other member's connection failed, so the one left is counted last although it may not
// know it yet, and it leaves with a bare CUT. No mode byte comes (the connection closes, or
// stays silent past the limit): nothing was handed over, so the held picture stays and no
// bitmap is saved.
TEST(HandOverTest, BareCutByTheMemberCountedLastKeepsTheHeldPictureAndSavesNoBitmap) {
    for (const bool closes : {true, false}) {
        SCOPED_TRACE(closes ? "closes after CUT" : "silent after CUT");
        Board board({"-b"});
        std::filesystem::copy_file(BOARD_TEMPLATE_PATH, board.server().workDir() / "template.bmp");
        BoardClient& member = board.joinMember();
        board.joinMember();
        const Bytes held = holdPicture(member, 3);
        board.drop(1);

        member.sendCut();
        if (closes) {
            ::shutdown(member.fd(), SHUT_WR);
        }
        member.expectClosed();  // at once, or after the mode byte's limit
        BoardClient newcomer;
        newcomer.connect(board.port());
        newcomer.greet();
        // Slot 0's foreground colour is the one its hand-over round trip set.
        const Bytes attributes = {1, 0x11, 0, 1, 255, 0, 1, 255, 0, 1, 255, 0};
        newcomer.expectBytes(concat({{0x00}, attributes, rawPicture(held), {0x2C, 0x01}}));
        EXPECT_EQ(board.server().filesEndingIn(".bmp"),
                  std::vector<std::filesystem::path>{board.server().workDir() / "template.bmp"});
    }
}

TEST(HandOverTest, LastMembersPictureIsHeldForTheNextNewcomer) {
    const std::vector<Bytes> pictures = {rawPicture(patternFrame(8)), srlPicture(streamBytes(777))};
    for (const Bytes& picture : pictures) {
        SCOPED_TRACE(picture[0] == 0 ? "RAW" : "SRL");
        Board board;
        board.joinMember();
        board.cut(0, picture);
        BoardClient newcomer;
        newcomer.connect(board.port());
        newcomer.greet();
        newcomer.expectBytes(concat({{0x00}, FRESH_ATTRIBUTES, picture, {0x2C, 0x01}}));
    }
}

}  // namespace
}  // namespace board_test
