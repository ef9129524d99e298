// An orderly stop while members draw: every member receives every message the drawing log
// holds, then the end of the stream, never a reset, whichever way the stop is asked for.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "support/board.h"
#include "support/board_client.h"
#include "support/server_process.h"

namespace board_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t LOG_HEADER_BYTES = 32;
constexpr size_t POINT_MESSAGE_BYTES = 5;

// What one member saw of the stop.
struct Outcome {
    Bytes received;
    bool endOfStream = false;  // the server ended the stream in order
    int error = 0;             // errno of a failed receive (ECONNRESET for a reset)
};

// Counts bytes received by all members, so the test can wait until drawing is in full flow.
class Progress {
  public:
    void add(size_t bytes) {
        {
            std::scoped_lock lock(mutex_);
            total_ += bytes;
        }
        changed_.notify_all();
    }
    bool waitFor(size_t bytes, Duration timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return total_ >= bytes; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t total_ = 0;
};

// Sends SET_POINT commands as fast as the connection takes them and reads everything the
// server sends, until the server ends the stream, resets it, or `timeout` passes. At the end
// of the stream the member closes its own end, as a client does.
Outcome drawUntilClosed(int fd, uint8_t tag, Progress& progress, Duration timeout) {
    Bytes batch;
    for (int i = 0; i < 100; ++i) {
        const Bytes message = {0x00, tag, 0x00, static_cast<uint8_t>(i), 0x00};
        batch.insert(batch.end(), message.begin(), message.end());
    }
    Outcome outcome;
    size_t sentOfBatch = 0;
    bool sending = true;
    const auto deadline = Clock::now() + timeout;
    uint8_t chunk[65536];
    while (Clock::now() < deadline) {
        pollfd entry{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&entry, 1, 100) < 0 && errno != EINTR) {
            outcome.error = errno;
            return outcome;
        }
        if ((entry.revents & POLLOUT) != 0) {
            const ssize_t n = ::send(fd, batch.data() + sentOfBatch, batch.size() - sentOfBatch,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sentOfBatch = (sentOfBatch + static_cast<size_t>(n)) % batch.size();
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                sending = false;  // the receive below tells how the connection ended
            }
        }
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            outcome.received.insert(outcome.received.end(), chunk, chunk + n);
            progress.add(static_cast<size_t>(n));
        } else if (n == 0) {
            outcome.endOfStream = true;
            ::shutdown(fd, SHUT_WR);
            return outcome;
        } else if (errno != EAGAIN && errno != EINTR) {
            outcome.error = errno;
            return outcome;
        }
    }
    return outcome;
}

TEST(StopTest, MembersDrawingWhenTheServerStopsReceiveEveryLoggedMessageThenEndOfStream) {
    struct Case {
        const char* name;
        void (*stop)(ServerProcess&);
    };
    const Case cases[] = {
        {"SIGTERM", [](ServerProcess& server) { server.signal(SIGTERM); }},
        {"SIGINT", [](ServerProcess& server) { server.signal(SIGINT); }},
        {"menu 0", [](ServerProcess& server) { server.writeStdin("0\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board({"-f"});
        for (int i = 0; i < 4; ++i) {
            board.joinMember();
        }
        Progress progress;
        std::array<Outcome, 4> outcomes;
        std::vector<std::thread> members;
        for (int slot = 0; slot < 4; ++slot) {
            members.emplace_back([&, slot] {
                outcomes[slot] = drawUntilClosed(
                    board.member(slot).fd(), static_cast<uint8_t>(slot), progress, Duration(30000));
            });
        }
        // Well under way: every member has received thousands of messages.
        const bool drawing = progress.waitFor(4 * 20000 * POINT_MESSAGE_BYTES, Duration(20000));
        c.stop(board.server());
        for (std::thread& member : members) {
            member.join();
        }
        ASSERT_TRUE(drawing);
        ASSERT_EQ(board.server().waitForExit(), ExitStatus::exited(0));

        const auto logs = board.server().filesEndingIn(".dwl");
        ASSERT_EQ(logs.size(), 1u);
        const Bytes log = readFileBytes(logs[0]);
        ASSERT_GT(log.size(), LOG_HEADER_BYTES);
        const Bytes relayed(log.begin() + LOG_HEADER_BYTES, log.end());
        for (int slot = 0; slot < 4; ++slot) {
            const Outcome& outcome = outcomes[slot];
            EXPECT_TRUE(outcome.endOfStream)
                << "member " << slot << ": " << std::strerror(outcome.error);
            EXPECT_EQ(outcome.received.size(), relayed.size()) << "member " << slot;
            EXPECT_EQ(describeMismatch(relayed, outcome.received), "") << "member " << slot;
        }
    }
}

}  // namespace
}  // namespace board_test
