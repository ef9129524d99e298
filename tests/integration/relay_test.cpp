// The relay of drawing, clear and attribute commands: stamping and payload sizes for every
// command from every slot, commands dropped during a picture hand-over, a member that stops
// reading, and the debug lines.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/board_client.h"
#include "support/console_text.h"

namespace board_test {
namespace {

// A line of output between two line ends. Built by appending: g++ 12 at -O3 mistakes
// "literal" + std::string for an overlapping copy (-Wrestrict).
std::string wholeLine(std::string_view line) {
    std::string text(1, '\n');
    text.append(line);
    text.push_back('\n');
    return text;
}

struct Command {
    uint8_t code;
    size_t payloadBytes;
};

// Every command the relay knows, with the payload that follows its code byte.
const std::vector<Command> COMMANDS = {
    {0x00, 4}, {0x01, 4}, {0x02, 4},  {0x03, 4}, {0x04, 8}, {0x05, 8}, {0x06, 4}, {0x07, 4},
    {0x08, 8}, {0x09, 8}, {0x0A, 8},  {0x0B, 8}, {0x0C, 8}, {0x0D, 8}, {0x0E, 8}, {0x0F, 8},
    {0x10, 8}, {0x11, 8}, {0x12, 16}, {0x1F, 0}, {0x20, 1}, {0x2A, 1}, {0x2B, 1},
};

// Payload bytes that differ from command to command, so a wrong size shows as wrong bytes.
Bytes payloadFor(int slot, const Command& command) {
    Bytes payload(command.payloadBytes);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(0x81 + command.code * 5 + slot * 3 + i);
    }
    return payload;
}

TEST(RelayTest, EveryCommandFromEverySlotReachesEveryMemberStamped) {
    Board board;
    for (int i = 0; i < 4; ++i) {
        board.joinMember();
    }
    for (int slot = 0; slot < 4; ++slot) {
        for (const Command& command : COMMANDS) {
            SCOPED_TRACE(testing::Message() << "slot " << slot << ", code " << hex({command.code}));
            board.relay(slot, command.code, payloadFor(slot, command));
        }
    }
}

TEST(RelayTest, CommandsDuringAPictureHandOverAreConsumedAndDropped) {
    Board board;
    BoardClient& member = board.joinMember();
    BoardClient newcomer;
    beginJoin(newcomer, board.port(), member);

    const Bytes setLine = concat({{0x08}, point(1, 2), point(3, 4)});
    const Bytes widen = {0x20, 9};
    const Bytes clear = {0x1F};
    const Bytes bezier = concat({{0x12}, point(1, 1), point(2, 2), point(3, 3), point(4, 4)});
    member.send(concat({setLine, widen, clear, bezier}));
    const Bytes frame = patternFrame(7);
    member.sendImgData(rawPicture(frame));

    const JoinReply reply = newcomer.readJoin();
    EXPECT_EQ(reply.slot, 1);
    // The dropped CNG_WIDTH left slot 0's width at 1.
    EXPECT_EQ(reply.attributes[0], 1);
    EXPECT_TRUE(reply.picture == frame);
    EXPECT_EQ(reply.count, 2);
    member.expectBytes({0x3E, 0x2C, 0x02});

    member.sendCommand(0x00, point(7, 7));
    member.expectRelayed(0, 0x00, point(7, 7));
    newcomer.expectRelayed(0, 0x00, point(7, 7));
}

// One drawing member of the stalled-reader scenario: its own numbered SET_LINE messages to
// send, and the check of everything relayed to it.
struct Drawer {
    int fd = -1;
    uint8_t slot = 0;
    Bytes outgoing;
    size_t sent = 0;
    Bytes incoming;  // received, not yet parsed
    std::array<uint32_t, 4> nextFrom{};
    uint64_t messages = 0;
    bool countSeen = false;
    Bytes order;  // the sender of every relayed message (0x2C: the count), as received
    std::string fault;

    // SET_LINE whose points carry the sequence number, the slot and a marker.
    static Bytes lines(uint8_t slot, uint32_t count) {
        Bytes bytes;
        bytes.reserve(count * 9);
        for (uint32_t n = 0; n < count; ++n) {
            const Bytes message = {0x08,
                                   static_cast<uint8_t>(n),
                                   static_cast<uint8_t>(n >> 8),
                                   static_cast<uint8_t>(n >> 16),
                                   static_cast<uint8_t>(n >> 24),
                                   slot,
                                   0x5A,
                                   0xA5,
                                   0x3C};
            bytes.insert(bytes.end(), message.begin(), message.end());
        }
        return bytes;
    }

    void parse() {
        size_t at = 0;
        while (fault.empty() && at < incoming.size()) {
            const uint8_t first = incoming[at];
            const size_t size = first == 0x2C ? 2 : 9;
            if (incoming.size() - at < size) {
                break;
            }
            const uint8_t* m = incoming.data() + at;
            at += size;
            if (first == 0x2C) {
                if (m[1] != 3 || countSeen) {
                    fault = "unexpected MEMBER_COUNT " + std::to_string(m[1]);
                }
                countSeen = true;
                order.push_back(first);
                continue;
            }
            const uint8_t sender = m[5];
            const uint32_t sequence = static_cast<uint32_t>(m[1] | m[2] << 8 | m[3] << 16) |
                                      static_cast<uint32_t>(m[4]) << 24;
            if (sender > 2 || first != (0x08 | sender << 6) || m[6] != 0x5A) {
                fault = "malformed relayed message " + hex(Bytes(m, m + 9));
            } else if (sequence != nextFrom[sender]++) {
                fault = "slot " + std::to_string(sender) + "'s message " +
                        std::to_string(sequence) + " came out of order";
            }
            order.push_back(sender);
            ++messages;
        }
        incoming.erase(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(at));
    }
};

TEST(RelayTest, MemberThatStopsReadingIsDroppedWhileTheOthersGoOn) {
    Board board;
    for (int i = 0; i < 4; ++i) {
        board.joinMember();
    }
    // From now on member 3 reads nothing. The other three draw as fast as they can; every
    // message of theirs also goes to member 3, whose bytes pile up in the kernel's buffers
    // (a few megabytes) and then in the server's queue for it, until that passes its bound.
    constexpr uint32_t PER_DRAWER = 450000;  // 12 MB to every connection: well past that
    constexpr size_t UNECHOED_BYTES = 256 * 1024;
    std::array<Drawer, 3> drawers;
    for (uint8_t slot = 0; slot < 3; ++slot) {
        drawers[slot].fd = board.member(slot).fd();
        drawers[slot].slot = slot;
        drawers[slot].outgoing = Drawer::lines(slot, PER_DRAWER);
    }
    // Had the relay waited for member 3, it would stand still until the 30-second send limit
    // cut member 3 off; the others' traffic must all get through well before that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    const auto done = [&] {
        for (const Drawer& d : drawers) {
            if (!d.fault.empty() || d.messages < 3ULL * PER_DRAWER || !d.countSeen) {
                return false;
            }
        }
        return true;
    };
    std::vector<uint8_t> chunk(256 * 1024);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::array<pollfd, 3> waits{};
        for (size_t i = 0; i < 3; ++i) {
            // Like a real client, a drawer keeps only so much of its own drawing unechoed;
            // without that it could run megabytes ahead of its own reading.
            const size_t echoed = size_t{drawers[i].nextFrom[i]} * 9;
            const bool more = drawers[i].sent < drawers[i].outgoing.size() &&
                              drawers[i].sent - echoed < UNECHOED_BYTES;
            waits[i] = {drawers[i].fd, static_cast<short>(POLLIN | (more ? POLLOUT : 0)), 0};
        }
        if (::poll(waits.data(), waits.size(), 100) <= 0) {
            continue;
        }
        for (size_t i = 0; i < 3; ++i) {
            Drawer& d = drawers[i];
            if ((waits[i].revents & POLLOUT) != 0) {
                const size_t size = std::min<size_t>(64 * 1024, d.outgoing.size() - d.sent);
                const ssize_t n = ::send(d.fd, d.outgoing.data() + d.sent, size, MSG_NOSIGNAL);
                d.sent += n > 0 ? static_cast<size_t>(n) : 0;
            }
            if ((waits[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t n = ::recv(d.fd, chunk.data(), chunk.size(), 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    d.fault = "the server closed a drawing member's connection";
                } else if (n > 0) {
                    d.incoming.insert(d.incoming.end(), chunk.begin(), chunk.begin() + n);
                    d.parse();
                }
            }
        }
    }
    for (const Drawer& d : drawers) {
        SCOPED_TRACE(testing::Message() << "drawing member " << int(d.slot));
        EXPECT_EQ(d.fault, "");
        EXPECT_EQ(d.messages, 3ULL * PER_DRAWER) << "relayed messages missing";
        EXPECT_TRUE(d.countSeen) << "no MEMBER_COUNT 3: the stalled member was not dropped";
        EXPECT_TRUE(d.order == drawers[0].order) << "another order than member 0's";
    }
    ASSERT_TRUE(done());

    // Member 3's connection has been closed behind what its buffers held, and its slot is
    // free for the next newcomer.
    board.member(3).readUntilClosed();
    board.forget(3);
    board.joinMember();
    EXPECT_EQ(board.lastJoin().slot, 3);
    EXPECT_EQ(board.lastJoin().count, 4);
}

TEST(RelayTest, DebugLinesDescribeJoinsCommandsAndLeaves) {
    Board board({"-d"});
    for (int i = 0; i < 4; ++i) {
        board.joinMember();
    }
    ServerProcess& server = board.server();
    for (const char* line :
         {"req img to ID0", "0:RAW", "member : 2", "req img to ID2", "2:RAW", "member : 4"}) {
        EXPECT_TRUE(server.waitForStdout(wholeLine(line))) << line;
    }

    struct Case {
        int slot;
        uint8_t code;
        Bytes payload;
        std::string line;
    };
    const std::vector<Case> cases = {
        {2, 0x00, {0x0A, 0x00, 0x05, 0x80}, "2:SET_POINT:(10,-5)"},
        {0, 0x08, concat({point(10, 20), point(300, 40)}), "0:SET_LINE:(300,40),(10,20)"},
        {1, 0x12, concat({point(0, 0), point(10, 10), point(20, 10), point(30, 0)}),
         "1:SET_BEZIER:(0,0),(10,10),(20,10),(30,0)"},
        {3, 0x1F, {}, "3:ALL_CLEAR"},
        {1, 0x2A, {12}, "1:CNG_FORECOLOR:12"},
        {2, 0x20, {200}, "2:CNG_WIDTH:200"},
        {3, 0x2B, {255}, "3:CNG_BACKCOLOR:255"},
        {0, 0x01, pointWords(0x8000, 0xFFFF), "0:SET_POINT_R:(0,-32767)"},
        {3, 0x11, concat({pointWords(0x7FFF, 0x8001), point(-300, 0)}),
         "3:SET_OVAL_T_R:(-300,0),(32767,-1)"},
    };
    for (const Case& c : cases) {
        board.relay(c.slot, c.code, c.payload);
        EXPECT_TRUE(server.waitForStdout(wholeLine(c.line))) << c.line;
    }

    board.cut(2);
    EXPECT_TRUE(server.waitForStdout("\n2:CUT\n"));
    board.cut(1);
    board.cut(3);
    board.cut(0, rawPicture(patternFrame(0)));
    EXPECT_TRUE(server.waitForStdout("\n0:CUT:RAW\n"));
}

TEST(RelayTest, NoDebugLinesWithoutTheOption) {
    Board board;
    const uint16_t first = board.joinMember().localPort();
    const uint16_t second = board.joinMember().localPort();
    board.relay(1, 0x00, point(10, -5));
    board.relay(0, 0x2A, {12});
    board.cut(1);
    ServerProcess& server = board.server();
    ASSERT_TRUE(server.waitForStdout(closeLine(second)));
    EXPECT_EQ(printable(server.stdoutBytes()), printable(banner(board.port()) + clientLine(first) +
                                                         clientLine(second) + closeLine(second)));
}

}  // namespace
}  // namespace board_test
