// The windowed SET_LINE load. Each message carries its sender's sequence number, so a member
// matches its own echoes (the relay keeps each sender's order) and every connection checks
// that it sees every sender's messages exactly once and in order.
#include "relay_bench_load.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "server/command.h"
#include "server/protocol.h"

namespace relay_bench {

namespace {

// encodeLine writes bytes 0 to 8 of this buffer, so the two points must together be the eight
// bytes laid out below; every board parse step in receiveFrom advances by exactly this size.
constexpr int LINE_MESSAGE = 1 + 2 * POINT_SIZE;  // SET_LINE and its two points
constexpr int COUNT_MESSAGE = 2;                  // MEMBER_COUNT and the count
// Slots run 0 to 3. bySlot_, nextFrom and the poll array are sized by this, and the constructor
// rejects any member outside that range.
constexpr int SLOTS = 4;
// A poll that sees nothing returns after this long, so run re-checks the clock for the stretch
// ends and the drain deadline at least this often while nothing arrives.
constexpr int POLL_STEP_MS = 10;
// Once sending stops, run allows this long for every echo and every copy to arrive before it
// throws.
constexpr auto DRAIN_LIMIT = std::chrono::seconds(10);
// Each connection's receive buffer. A partial message left at its end is moved to the front before
// the next recv appends to it.
constexpr size_t RECEIVE_CAPACITY = 64 * 1024;

// The eight point bytes: the sequence number (little-endian), the sender's slot and a marker.
constexpr uint8_t MARKER[] = {0x5A, 0xA5, 0x3C};

// Redis (RESP): a PUBLISH of one message to the channel, and the channel's message as a
// subscriber receives it; both fixed in size, as the channel and the message are.
std::string respHead(const std::string& verb) {
    // Builds a RESP array of three bulk strings, up to the third one's length line; the caller
    // appends the message bytes and CRLF. With a nine-byte message the PUBLISH head is *3, $7,
    // PUBLISH, $5, board, $9, each line ending in CRLF.
    const std::string channel = REDIS_CHANNEL;
    return "*3\r\n$" + std::to_string(verb.size()) + "\r\n" + verb + "\r\n$" +
           std::to_string(channel.size()) + "\r\n" + channel + "\r\n$" +
           std::to_string(LINE_MESSAGE) + "\r\n";
}
// A subscriber receives each publication as the three-element push of message, channel and
// payload, so the same builder gives the head it must match.
const std::string PUBLISH_HEAD = respHead("PUBLISH");
const std::string MESSAGE_HEAD = respHead("message");
const std::string CRLF = "\r\n";
const size_t PUBLISH_SIZE = PUBLISH_HEAD.size() + LINE_MESSAGE + CRLF.size();
// Every pushed message has exactly this size, which lets receiveFrom cut the Redis stream into
// fixed frames and compare only the head bytes.
const size_t MESSAGE_SIZE = MESSAGE_HEAD.size() + LINE_MESSAGE + CRLF.size();

// Byte 0 is plain SET_LINE here. With board framing the relay adds the slot bits, and with Redis
// topUpWindows overwrites it. Sequence 0x01020304 lands in bytes 1 to 4 as 04 03 02 01.
void encodeLine(uint8_t* message, uint32_t sequence, uint8_t slot) {
    message[0] = SET_LINE;
    for (int i = 0; i < 4; ++i) {
        message[1 + i] = static_cast<uint8_t>(sequence >> (8 * i));
    }
    message[5] = slot;
    std::memcpy(message + 6, MARKER, sizeof MARKER);
}

// Reads the given clock as seconds in a double; tv_sec 2 and tv_nsec 500000000 give 2.5.
double seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double percentile(std::vector<float>& samples, double fraction) {
    if (samples.empty()) {
        return 0;
    }
    const size_t index = std::min(
        samples.size() - 1, static_cast<size_t>(fraction * static_cast<double>(samples.size())));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index),
                     samples.end());
    return samples[index];
}

// One connection's view of the load.
struct Connection {
    // Points into the caller's members vector, which must outlive the driver.
    LoadMember* member = nullptr;
    // How many messages have been sent so far, which is also the sequence number of the next one.
    uint32_t nextToSend = 0;
    uint32_t nextEcho = 0;                   // own sequence number expected next
    // At most window_ consecutive sequence numbers are unechoed at once, so their indices modulo
    // the window never collide. With a window of 32, sequence 37 can only be sent once nextEcho is
    // at least 6, so index 5 is free again.
    std::vector<Clock::time_point> sentAt;   // by sequence number modulo the window
    std::array<uint32_t, SLOTS> nextFrom{};  // every sender's sequence number expected next
    std::vector<uint8_t> received;           // bytes not yet parsed, then free space
    size_t held = 0;
    uint64_t messages = 0;  // relayed messages received
    // min marks that no message has arrived yet, so the first one starts no pause.
    Clock::time_point lastMessageAt = Clock::time_point::min();
    // A connection may receive MEMBER_COUNT only once; takeCount throws on a second one.
    bool countSeen = false;

    // Unsigned subtraction, so the difference stays right even if the counters wrap.
    uint32_t unechoed() const { return nextToSend - nextEcho; }
};

// Drives every connection from one thread. Each loop turn tops up the send windows while sending,
// then polls and parses whatever arrived.
class LoadDriver {
  public:
    LoadDriver(std::vector<LoadMember>& members, const LoadSettings& settings)
        : settings_(settings), window_(static_cast<uint32_t>(settings.window)) {
        // emplace_back never exceeds the reserved capacity, so the vector does not reallocate and
        // the Connection pointers in bySlot_ stay valid.
        connections_.reserve(members.size());  // bySlot_ points into it
        for (LoadMember& member : members) {
            // bySlot_ starts all null, so a repeated slot finds its earlier entry and is rejected.
            // Any slot of 4 or more is rejected too.
            if (member.slot >= SLOTS || bySlot_[member.slot] != nullptr) {
                throw BenchError("members need distinct slots 0-3");
            }
            Connection& connection = connections_.emplace_back();
            connection.member = &member;
            connection.sentAt.resize(window_);
            connection.received.resize(RECEIVE_CAPACITY);
            bySlot_[member.slot] = &connection;
        }
    }

    // The stretch opens on the first turn at or after the warm-up and closes on the first turn
    // after its length has passed. After that the loop only receives until drained. Figures are
    // deltas between snapshots taken on those two turns, so the length counts from the actual
    // opening turn, not from measureFrom.
    LoadFigures run(const std::function<double()>& relayCpu) {
        const auto start = Clock::now();
        start_ = start;
        const auto measureFrom = start + settings_.warmUp;
        const auto measureUntil = measureFrom + settings_.measured;
        LoadFigures& figures = figures_;
        uint64_t deliveredBefore = 0;
        double relayCpuBefore = 0;
        double clientCpuBefore = 0;
        auto deadline = Clock::time_point::max();

        for (;;) {
            const auto now = Clock::now();
            // stretchStart_ still at max means the stretch has not opened yet, so this snapshot is
            // taken only once.
            if (sending_ && stretchStart_ == Clock::time_point::max() && now >= measureFrom) {
                stretchStart_ = now;
                deliveredBefore = delivered();
                relayCpuBefore = relayCpu();
                clientCpuBefore = threadCpuSeconds();
            }
            // Counts and CPU are frozen here, before the drain, so messages received afterwards
            // add nothing to delivered. Echoes of messages sent in the stretch still add latency
            // samples during the drain.
            if (sending_ && now >= measureUntil) {
                sending_ = false;
                stretchEnd_ = now;
                figures.seconds = std::chrono::duration<double>(now - stretchStart_).count();
                figures.delivered = delivered() - deliveredBefore;
                figures.relayCpuSeconds = relayCpu() - relayCpuBefore;
                figures.clientCpuSeconds = threadCpuSeconds() - clientCpuBefore;
                deadline = now + DRAIN_LIMIT;
            }
            if (sending_) {
                topUpWindows(now);
            } else if (drained()) {
                break;
            } else if (now > deadline) {
                throw BenchError("relayed messages missing after the load stopped");
            }
            // Runs on every turn, the drain included, and waits up to POLL_STEP_MS when nothing is
            // ready.
            receiveAvailable();
        }
        // drained already matched the totals; this also checks the split per sender.
        checkEveryoneSawEverything();

        // delivered counts every copy at every receiver: four connections that each receive
        // 300,000 messages in 3 s give 400,000 per second.
        figures.messagesPerSecond = static_cast<double>(figures.delivered) / figures.seconds;
        figures.latencySamples = latencies_.size();
        // percentile reorders latencies_. The second call still works because nth_element needs no
        // prior order.
        figures.p50Us = percentile(latencies_, 0.50);
        figures.p99Us = percentile(latencies_, 0.99);
        return figures;
    }

  private:
    uint64_t delivered() const {
        uint64_t total = 0;
        for (const Connection& connection : connections_) {
            total += connection.messages;
        }
        return total;
    }

    // Drained means each member has had all its own messages echoed and each connection has
    // received as many messages as all members sent together. Four members that sent 1,000 each
    // need 4,000 at every connection.
    bool drained() const {
        const uint64_t sent = totalSent();
        return std::all_of(connections_.begin(), connections_.end(), [&](const Connection& c) {
            return c.unechoed() == 0 && c.messages == sent;
        });
    }

    uint64_t totalSent() const {
        uint64_t sent = 0;
        for (const Connection& connection : connections_) {
            sent += connection.nextToSend;
        }
        return sent;
    }

    // Every member sends what its window allows, in one write.
    void topUpWindows(Clock::time_point now) {
        // outgoing_ is reused so the batch keeps its capacity between calls. Each connection's
        // messages go out in one sendAll, all stamped with the same send time.
        std::vector<uint8_t>& batch = outgoing_;
        for (Connection& connection : connections_) {
            const uint32_t room = window_ - connection.unechoed();
            batch.clear();
            for (uint32_t i = 0; i < room; ++i) {
                const uint32_t sequence = connection.nextToSend + i;
                uint8_t message[LINE_MESSAGE];
                encodeLine(message, sequence, connection.member->slot);
                // Redis does not stamp the slot the way the relay does, so the sender sets the
                // slot bits itself. That makes byte 0 match what takeMessage checks in both
                // framings.
                if (settings_.framing == Framing::redis) {
                    message[0] =
                        static_cast<uint8_t>(SET_LINE | connection.member->slot << SLOT_SHIFT);
                    batch.insert(batch.end(), PUBLISH_HEAD.begin(), PUBLISH_HEAD.end());
                    batch.insert(batch.end(), message, message + LINE_MESSAGE);
                    batch.insert(batch.end(), CRLF.begin(), CRLF.end());
                } else {
                    batch.insert(batch.end(), message, message + LINE_MESSAGE);
                }
                connection.sentAt[sequence % window_] = now;
            }
            if (room > 0) {
                sendAll(connection.member->socket, batch.data(), batch.size());
                connection.nextToSend += room;
            }
        }
    }

    // The socket that brings a connection its relayed messages.
    const Socket& feedOf(const Connection& connection) const {
        // With Redis, relayed messages arrive on the subscribed feed, while socket carries only
        // PUBLISH and its replies.
        return settings_.framing == Framing::redis ? connection.member->feed
                                                   : connection.member->socket;
    }

    void receiveAvailable() {
        // Each connection's feed; with Redis also its command socket, whose replies to
        // PUBLISH are read and dropped.
        pollfd waits[2 * SLOTS];
        // The first count entries are the feeds. With Redis, the next count entries are the
        // matching command sockets.
        const size_t count = connections_.size();
        const bool replies = settings_.framing == Framing::redis;
        for (size_t i = 0; i < count; ++i) {
            waits[i] = {feedOf(connections_[i]).fd(), POLLIN, 0};
            if (replies) {
                waits[count + i] = {connections_[i].member->socket.fd(), POLLIN, 0};
            }
        }
        const int ready =
            ::poll(waits, static_cast<nfds_t>(replies ? 2 * count : count), POLL_STEP_MS);
        // EINTR returns just as a timeout does, and the next loop turn polls again.
        if (ready < 0 && errno != EINTR) {
            throw BenchError("poll failed");
        }
        if (ready <= 0) {
            return;
        }
        const auto now = Clock::now();
        // Each ready socket gets one recv per turn; anything more waits for the next poll.
        for (size_t i = 0; i < count; ++i) {
            if (waits[i].revents != 0) {
                receiveFrom(connections_[i], now);
            }
            if (replies && waits[count + i].revents != 0) {
                dropReplies(connections_[i].member->socket);
            }
        }
    }

    // PUBLISH answers with a RESP integer, which starts with ':'. Only the first byte of each
    // chunk read is checked, and a read that finds nothing is ignored.
    void dropReplies(const Socket& socket) {
        uint8_t sink[16 * 1024];
        const ssize_t n = ::recv(socket.fd(), sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0) {
            throw BenchError("Redis closed a publishing connection");
        }
        if (n > 0 && sink[0] != ':') {
            throw BenchError("Redis refused a PUBLISH");
        }
    }

    void receiveFrom(Connection& connection, Clock::time_point now) {
        // Reads into the free space after the held bytes, without blocking. EAGAIN means poll
        // reported readiness but there was nothing to take.
        const ssize_t n =
            ::recv(feedOf(connection).fd(), connection.received.data() + connection.held,
                   connection.received.size() - connection.held, MSG_DONTWAIT);
        if (n == 0) {
            throw BenchError("the relay closed a connection");
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                return;
            }
            throw BenchError("receive failed");
        }
        connection.held += static_cast<size_t>(n);
        const uint8_t* bytes = connection.received.data();
        size_t used = 0;
        if (settings_.framing == Framing::redis) {
            // Takes whole fixed-size frames only; a partial frame stays held for the next read.
            for (; connection.held - used >= MESSAGE_SIZE; used += MESSAGE_SIZE) {
                const uint8_t* frame = bytes + used;
                if (std::memcmp(frame, MESSAGE_HEAD.data(), MESSAGE_HEAD.size()) != 0) {
                    throw BenchError("malformed message from Redis");
                }
                takeMessage(connection, frame + MESSAGE_HEAD.size(), now);
            }
        } else {
            // A first byte of MEMBER_COUNT starts a two-byte message, and any other first byte
            // starts a line message. An incomplete message ends the loop: 11 held bytes holding a
            // MEMBER_COUNT and then a line are both taken, while 5 bytes of a line are kept.
            for (;;) {
                const size_t left = connection.held - used;
                if (left >= COUNT_MESSAGE && bytes[used] == MEMBER_COUNT) {
                    takeCount(connection, bytes[used + 1], now);
                    used += COUNT_MESSAGE;
                } else if (left >= LINE_MESSAGE && bytes[used] != MEMBER_COUNT) {
                    takeMessage(connection, bytes + used, now);
                    used += LINE_MESSAGE;
                } else {
                    break;
                }
            }
        }
        // Moves the unparsed tail to the front so the next recv appends after it.
        std::memmove(connection.received.data(), connection.received.data() + used,
                     connection.held - used);
        connection.held -= used;
    }

    // The first connection to receive MEMBER_COUNT fixes the value and its time; every later one
    // must report the same value.
    void takeCount(Connection& connection, uint8_t count, Clock::time_point now) {
        if (connection.countSeen) {
            throw BenchError("a second MEMBER_COUNT");
        }
        connection.countSeen = true;
        ++figures_.memberCountReceivers;
        if (figures_.memberCount < 0) {
            figures_.memberCount = count;
            figures_.memberCountAtSeconds = std::chrono::duration<double>(now - start_).count();
        } else if (figures_.memberCount != count) {
            throw BenchError("connections received different member counts");
        }
    }

    // Checks that the slot belongs to a member, that byte 0 carries that slot's bits and that the
    // marker is intact, then that the sequence is the next one expected from that sender.
    void takeMessage(Connection& connection, const uint8_t* message, Clock::time_point now) {
        const uint8_t slot = message[5];
        const uint32_t sequence =
            static_cast<uint32_t>(message[1]) | static_cast<uint32_t>(message[2]) << 8 |
            static_cast<uint32_t>(message[3]) << 16 | static_cast<uint32_t>(message[4]) << 24;
        if (slot >= SLOTS || bySlot_[slot] == nullptr ||
            message[0] != (SET_LINE | slot << SLOT_SHIFT) ||
            std::memcmp(message + 6, MARKER, sizeof MARKER) != 0) {
            throw BenchError("malformed relayed message");
        }
        // Post-increment: the expected number advances with every message accepted, so nextFrom
        // ends up equal to what each sender sent.
        if (sequence != connection.nextFrom[slot]++) {
            throw BenchError("relayed messages lost, repeated or reordered");
        }
        ++connection.messages;
        // Pauses count only while members send, so the idle tail of the drain never shows up as a
        // pause.
        if (sending_) {
            const double pauseMs =
                std::chrono::duration<double, std::milli>(now - connection.lastMessageAt).count();
            if (connection.lastMessageAt != Clock::time_point::min() &&
                pauseMs > figures_.longestPauseMs) {
                figures_.longestPauseMs = pauseMs;
                figures_.longestPauseEndSeconds =
                    std::chrono::duration<double>(now - start_).count();
            }
            connection.lastMessageAt = now;
        }
        // Other senders' messages end here. Only the member's own echoes close its window and give
        // latency.
        if (slot != connection.member->slot) {
            return;
        }
        // Read before nextEcho advances. By the window rule on sentAt, this entry cannot have been
        // overwritten yet.
        const Clock::time_point sent = connection.sentAt[sequence % window_];
        ++connection.nextEcho;
        // stretchStart_ stays at max until the stretch opens, so warm-up sends fail the first
        // test. stretchEnd_ stays at max until the stretch closes, so every send inside it passes.
        if (sent >= stretchStart_ && sent < stretchEnd_) {
            latencies_.push_back(std::chrono::duration<float, std::micro>(now - sent).count());
        }
    }

    // Every receiver must have taken exactly nextToSend messages from every sender, itself
    // included.
    void checkEveryoneSawEverything() const {
        for (const Connection& receiver : connections_) {
            for (const Connection& sender : connections_) {
                if (receiver.nextFrom[sender.member->slot] != sender.nextToSend) {
                    throw BenchError("a connection missed relayed messages");
                }
            }
        }
    }

    // Held by reference, so the caller's settings must outlive the driver, as they do inside
    // driveLoad.
    const LoadSettings& settings_;
    const uint32_t window_;
    LoadFigures figures_;
    Clock::time_point start_;
    std::vector<uint8_t> outgoing_;
    std::vector<Connection> connections_;
    std::array<Connection*, SLOTS> bySlot_{};
    // True through the warm-up and the stretch; false from the end of the stretch through the
    // drain.
    bool sending_ = true;
    // The measured stretch; only messages sent within it give latency samples.
    Clock::time_point stretchStart_ = Clock::time_point::max();
    Clock::time_point stretchEnd_ = Clock::time_point::max();
    std::vector<float> latencies_;
};

}  // namespace

// Counts only the calling thread's CPU, so in run it covers the driving thread and not the relay.
double threadCpuSeconds() {
    return seconds(CLOCK_THREAD_CPUTIME_ID);
}

double processCpuSeconds() {
    return seconds(CLOCK_PROCESS_CPUTIME_ID);
}

// The driver lives only for this call. It keeps pointers to the members, which stay valid as long
// as the vector is not resized meanwhile.
LoadFigures driveLoad(std::vector<LoadMember>& members, const LoadSettings& settings,
                      const std::function<double()>& relayCpu) {
    LoadDriver driver(members, settings);
    return driver.run(relayCpu);
}

}  // namespace relay_bench
