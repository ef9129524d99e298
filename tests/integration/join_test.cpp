// Greeting and join against the real server: slots, attributes, the picture hand-over seen
// from both sides, a full board, bad greetings, and what the loop does with stray bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/board_client.h"
#include "support/server_process.h"

namespace board_test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Slot attributes of a fresh server: width 1, fore 255, back 0 for each of the four slots.
const Bytes FRESH_ATTRIBUTES = {1, 255, 0, 1, 255, 0, 1, 255, 0, 1, 255, 0};

// A fresh server has no member to ask, so the reply is slot 0, the fresh attributes, mode byte 0
// with an all-zero frame, and a count of 1.
TEST(JoinTest, FirstClientOnFreshServerGetsSlotZeroAndBlankBoard) {
    ServerProcess server;
    server.startListening();
    BoardClient client;
    client.connect(server.port());
    client.greet();
    client.expectBytes(
        concat({{0x00}, FRESH_ATTRIBUTES, {0x00}, Bytes(FRAME_BYTES, 0), {0x2C, 0x01}}));
}

// The member answers the request with 0x30, mode 0 and the frame; the newcomer receives that
// picture between its attributes and a count of 2, and the member then sees 0x3E followed by the
// same count.
TEST(JoinTest, SecondJoinAsksTheMemberAndHandsItsPictureOver) {
    ServerProcess server;
    server.startListening();
    BoardClient member;
    member.connect(server.port());
    ASSERT_EQ(member.join().slot, 0);

    BoardClient newcomer;
    beginJoin(newcomer, server.port(), member);
    const Bytes frame = patternFrame(1);
    member.send(concat({{0x30, 0x00}, frame}));
    newcomer.expectBytes(concat({{0x01}, FRESH_ATTRIBUTES, {0x00}, frame, {0x2C, 0x02}}));
    member.expectBytes({0x3E, 0x2C, 0x02});
}

// Cutting slot 0 and dropping slot 2 leaves slots 1 and 3, so the newcomer takes slot 0, the
// lowest free one.
TEST(JoinTest, NewcomerTakesLowestFreeSlotAndHighestMemberIsAsked) {
    Board board;
    for (int i = 0; i < 4; ++i) {
        board.joinMember();
    }
    board.cut(0);
    board.drop(2);

    BoardClient newcomer;
    newcomer.connect(board.port());
    newcomer.greet();
    // Both remaining members receive the same request bytes, but only slot 3, the highest,
    // uploads, and that alone completes the join.
    board.member(1).expectBytes({0x3D, 0x30, 0x03});
    board.member(3).expectBytes({0x3D, 0x30, 0x03});
    const Bytes frame = patternFrame(3);
    board.member(3).sendImgData(rawPicture(frame));
    const JoinReply reply = newcomer.readJoin();
    EXPECT_EQ(reply.slot, 0);
    EXPECT_EQ(reply.mode, 0);
    EXPECT_TRUE(reply.picture == frame);
    EXPECT_EQ(reply.count, 3);
    board.member(1).expectBytes({0x3E, 0x2C, 0x03});
    board.member(3).expectBytes({0x3E, 0x2C, 0x03});
}

// Four slots is the limit: the fifth client receives the single byte 4 and is closed.
TEST(JoinTest, FifthClientGetsFourAndIsClosed) {
    Board board;
    for (int i = 0; i < 4; ++i) {
        board.joinMember();
    }
    BoardClient fifth;
    fifth.connect(board.port());
    fifth.greet();
    fifth.expectBytes({0x04});
    fifth.expectClosed();
    // The members still see 0x3D and 0x3E around the refused join.
    board.expectAtEveryMember({0x3D, 0x3E});
    // No MEMBER_COUNT follows: the next thing every member sees is the next relay.
    board.relay(2, 0x00, point(5, 6));
}

// Each greeting differs from "atqmgkry9" in one byte, so any partial match must still be refused.
TEST(JoinTest, BadGreetingIsClosedWithoutReply) {
    Board board;
    board.joinMember();
    // Built with an explicit length of 9, because a plain literal would end at its leading NUL.
    const std::vector<std::string> greetings = {"atqmgkry8", "Atqmgkry9", "atqmXkry9",
                                                std::string("\0tqmgkry9", 9)};
    for (const std::string& greeting : greetings) {
        SCOPED_TRACE("greeting " + printable(greeting));
        BoardClient stranger;
        stranger.connect(board.port());
        stranger.send(bytesOf(greeting));
        stranger.expectClosed();
    }
    // The member saw none of it: the next bytes it receives belong to a real join.
    board.joinMember();
}

// Eight of the nine greeting bytes: the server waits about three seconds, checked with 500 ms of
// slack, then closes; the join after it shows the board still serves.
TEST(JoinTest, IncompleteGreetingIsClosedAfterThreeSeconds) {
    Board board;
    board.joinMember();
    BoardClient stranger;
    stranger.connect(board.port());
    stranger.send(bytesOf("atqmgkry"));
    const auto sent = Clock::now();
    stranger.expectClosed(milliseconds(15000));
    EXPECT_GE(Clock::now() - sent, milliseconds(2500));
    board.joinMember();
}

// Commands sent in the same write as the greeting are held until the join finishes, then relayed
// stamped with slot 1 to both members, after the count.
TEST(JoinTest, BytesRightAfterTheGreetingAreReadAfterTheJoin) {
    Board board;
    BoardClient& member = board.joinMember();
    BoardClient newcomer;
    newcomer.connect(board.port());
    newcomer.send(concat({bytesOf("atqmgkry9"), {0x00}, point(12, -34), {0x2A, 0x07}}));
    member.expectBytes({0x3D, 0x30, 0x00});
    member.sendImgData(rawPicture(Bytes(FRAME_BYTES, 0)));
    const JoinReply reply = newcomer.readJoin();
    ASSERT_EQ(reply.slot, 1);
    EXPECT_EQ(reply.count, 2);
    member.expectBytes({0x3E, 0x2C, 0x02});
    for (BoardClient* client : {&member, &newcomer}) {
        client->expectRelayed(1, 0x00, point(12, -34));
        client->expectRelayed(1, 0x2A, {0x07});
    }
}

// Codes outside the relay's set, sent without payload; if any were read as a command with a
// payload, the SET_POINT after them would arrive garbled or not at all.
TEST(JoinTest, UnknownCodesAreSkippedByteByByte) {
    Board board;
    BoardClient& member = board.joinMember();
    const Bytes unknown = {0x13, 0x1E, 0x21, 0x29, 0x2C, 0x2F, 0x31,
                           0x3E, 0x40, 0x52, 0x7F, 0x80, 0xBF, 0xFF};
    member.send(concat({unknown, {0x00}, point(3, 4)}));
    member.expectRelayed(0, 0x00, point(3, 4));
}

// Slot 1's width 5, fore 12 and back 7 outlive its cut, so the next joiner, given slot 1 again,
// receives them while slot 0 keeps the defaults.
TEST(JoinTest, SlotAttributesPassToTheSlotsNextHolder) {
    Board board;
    board.joinMember();
    board.joinMember();
    board.relay(1, 0x20, {5});
    board.relay(1, 0x2A, {12});
    board.relay(1, 0x2B, {7});
    board.cut(1);
    board.joinMember();
    const Bytes expected = {1, 255, 0, 5, 12, 7, 1, 255, 0, 1, 255, 0};
    const JoinReply& reply = board.lastJoin();
    EXPECT_EQ(reply.slot, 1);
    EXPECT_EQ(Bytes(reply.attributes.begin(), reply.attributes.end()), expected);
}

}  // namespace
}  // namespace board_test
