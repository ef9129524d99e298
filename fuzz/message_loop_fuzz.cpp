// The server's connections fed random byte streams: up to five clients on loopback against a
// live PTBServer connect, greet, send commands with whole or cut payloads, upload pictures of any
// mode and length and disconnect at any byte, as the input says. After each input every client
// is closed; once the server has let every connection go, the board must be empty (no member
// counted, every slot free, no hand-over pending, the held picture within its buffer), and a
// well-behaved member must still join, draw and leave.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/frame.h"
#include "common/member_slot.h"
#include "net/board_locks.h"
#include "server/command.h"
#include "server/protocol.h"
#include "server/ptb_server.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Longer than any single wait of the server once its clients are gone.
constexpr auto SETTLE_LIMIT = std::chrono::seconds(20);
constexpr int CLIENTS = 5;  // one more than there are slots

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "message_loop_fuzz: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what) {
    if (!condition) {
        fail(what);
    }
}

// The board's server, counting the connections it has ended: a client's connect returns before
// the server has accepted it, so no connection in the list does not yet mean none to come.
class CountingServer : public PTBServer {
  public:
    CountingServer() : PTBServer(false, false, false) {}
    void OnClose(Lorpeer& peer) override {
        PTBServer::OnClose(peer);
        ++closed;
    }
    std::atomic<uint64_t> closed{0};
};

struct Board {
    CountingServer server;
    MemberSlots slots{};
    uint16_t port = 0;
    uint64_t opened = 0;  // connections made by the clients
};

// Binds an ephemeral loopback port and lets it go: a port nobody listened on a moment ago.
uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

Board& board() {
    static Board* const started = [] {
        // Connection lines would fill the output; the fuzzer reports on standard error.
        std::freopen("/dev/null", "w", stdout);
        check(Lorvix::Startup() == 0, "socket library");
        createLocks();
        auto* made = new Board;  // lives as long as the process: its threads serve to the end
        for (int attempt = 0; attempt < 10 && made->port == 0; ++attempt) {
            const uint16_t port = freePort();
            if (made->server.tcpMake(port, &made->slots) == 0) {
                made->port = port;
            }
        }
        check(made->port != 0, "the server does not listen");
        return made;
    }();
    return *started;
}

// Every connection a client closes first stays in TIME_WAIT for a minute, holding its local
// port: the clients take their source address in turn from 127.1.0.0/16, so that thousands of
// connections a second never run out of ports.
int connectClient() {
    static uint32_t sources = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | (sources++ % 0xFFFE + 1));
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(board().port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        std::perror("bind");
        fail("no client socket");
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // The fuzzer's timer signal can interrupt the connect, which then goes on by itself.
        int error = errno;
        if (error == EINTR) {
            pollfd entry{fd, POLLOUT, 0};
            while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
            }
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        }
        if (error != 0 && error != EINTR) {
            std::fprintf(stderr, "connect: %s\n", std::strerror(error));
            fail("cannot connect");
        }
    }
    ++board().opened;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// What fits into the socket now; the rest of the message is lost, as if the client stalled.
void sendNow(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Takes whatever the server has sent, so that its sends never wait for the fuzz clients.
void drain(int fd) {
    static uint8_t sink[1 << 16];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

// Reads exactly `size` bytes or fails the run.
void receiveExactly(int fd, uint8_t* data, size_t size, const char* what) {
    const auto deadline = Clock::now() + SETTLE_LIMIT;
    while (size > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd, POLLIN, 0};
        check(left > 0, what);
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        check(ready > 0, what);
        const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        check(n > 0, what);
        data += n;
        size -= static_cast<size_t>(n);
    }
}

Bytes receiveBytes(int fd, size_t size, const char* what) {
    Bytes bytes(size);
    receiveExactly(fd, bytes.data(), size, what);
    return bytes;
}

void sendAll(int fd, const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        check(n > 0, "well-behaved member: send");
        sent += static_cast<size_t>(n);
    }
}

// Waits until the server has ended every connection the clients made.
void waitForNoConnections() {
    const auto deadline = Clock::now() + SETTLE_LIMIT;
    while (board().server.closed != board().opened || board().server.tcpCount() != 0) {
        check(Clock::now() < deadline, "connections are not let go after their clients left");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

struct HeldPicture {
    Bytes message;  // mode byte, then the data a newcomer receives
    MemberSlots slots;
};

// With no connection left: nobody counted, no slot taken, no hand-over pending.
HeldPicture expectEmptyBoard() {
    Board& b = board();
    BoardLock lock;
    check(b.server.memberCount == 0, "members counted on an empty board");
    for (const MemberSlot& slot : b.slots) {
        check(slot.free == 1, "a slot stays taken on an empty board");
    }
    check(!b.server.imageBusy, "a hand-over is pending on an empty board");
    check(b.server.imageLength >= 0 && b.server.imageLength <= FRAME_SIZE,
          "held picture length outside the frame");
    HeldPicture held;
    held.slots = b.slots;
    held.message.push_back(static_cast<uint8_t>(b.server.imageMode));
    if (b.server.imageMode == IMAGE_MODE_RAW) {
        held.message.insert(held.message.end(), b.server.image, b.server.image + FRAME_SIZE);
    } else if (b.server.imageMode == IMAGE_MODE_SRL) {
        const auto length = static_cast<uint32_t>(b.server.imageLength);
        held.message.insert(
            held.message.end(),
            {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
             static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)});
        held.message.insert(held.message.end(), b.server.image,
                            b.server.image + b.server.imageLength);
    }
    return held;
}

// A member joins the empty board, draws a line and leaves, handing the held picture back.
void expectWellBehavedMember(const HeldPicture& held) {
    const int fd = connectClient();
    sendAll(fd, Bytes(GREETING.begin(), GREETING.end()));
    Bytes expected = {0};  // slot 0, then every slot's width, foreground and background colour
    for (const MemberSlot& slot : held.slots) {
        expected.insert(expected.end(), {slot.penWidth, slot.foreColor, slot.backColor});
    }
    check(receiveBytes(fd, expected.size(), "join: slot and pens") == expected,
          "join: slot and pens differ");
    check(receiveBytes(fd, held.message.size(), "join: picture") == held.message,
          "join: the newcomer's picture is not the held one");
    check(receiveBytes(fd, 2, "join: member count") == Bytes{MEMBER_COUNT, 1},
          "join: member count is not 1");

    const Bytes line = {SET_LINE, 10, 0, 20, 0, 0x2C, 1, 0x28, 0};
    sendAll(fd, line);
    check(receiveBytes(fd, line.size(), "relay") == line, "relay: the line does not come back");

    Bytes cut = {CUT};
    cut.insert(cut.end(), held.message.begin(), held.message.end());
    sendAll(fd, cut);
    uint8_t end = 0;
    ssize_t n = 0;
    while ((n = ::recv(fd, &end, 1, 0)) < 0 && errno == EINTR) {
    }
    check(n == 0, "the leaver's connection stays open");
    ::close(fd);
    waitForNoConnections();
}

// The input, read from the front: one operation byte (kind in the low four bits, client above),
// then what the operation needs.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t word(int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= static_cast<uint32_t>(byte()) << (8 * i);
        }
        return value;
    }
    Bytes bytes(size_t count) {
        const size_t taken = std::min(count, size_ - std::min(at_, size_));
        Bytes out(data_ + at_, data_ + at_ + taken);
        at_ += taken;
        return out;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

enum Operation : uint8_t {
    CONNECT,
    GREET,
    RAW_BYTES,
    COMMAND,
    IMAGE_DATA,
    LEAVE,
    CLOSE,
    HALF_CLOSE,
    RESET,
    OPERATIONS
};

// A picture message after its code byte: a mode byte, then for RAW up to a frame of data, for
// SRL a length field of any value and up to a frame of data; `count` bytes of data are sent.
Bytes pictureMessage(Reader& in) {
    const uint8_t mode = in.byte();
    Bytes message = {mode};
    size_t count = 0;
    if (mode == IMAGE_MODE_RAW || mode == IMAGE_MODE_SRL) {
        if (mode == IMAGE_MODE_SRL) {
            const uint32_t length = in.word(4);
            message.insert(
                message.end(),
                {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                 static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)});
        }
        // Most often the whole frame; the picture's bytes come from a short pattern.
        const uint32_t wanted = in.word(2);
        count = (wanted & 0x8000) != 0 ? FRAME_SIZE : std::min<size_t>(wanted * 4, FRAME_SIZE);
    }
    Bytes pattern = in.bytes(in.byte() % 8 + 1);
    if (pattern.empty()) {
        pattern.push_back(0);  // the input ended
    }
    for (size_t i = 0; i < count; ++i) {
        message.push_back(static_cast<uint8_t>(pattern[i % pattern.size()] + i / 977));
    }
    return message;
}

void closeClient(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void runOperations(Reader& in) {
    std::array<int, CLIENTS> clients;
    clients.fill(-1);
    while (!in.done()) {
        const uint8_t op = in.byte();
        int& fd = clients[(op >> 4) % CLIENTS];
        const auto kind = static_cast<Operation>((op & 0x0F) % OPERATIONS);
        if (kind == CONNECT) {
            if (fd < 0) {
                fd = connectClient();
            }
            continue;
        }
        if (fd < 0) {
            continue;
        }
        switch (kind) {
            case GREET:
                sendNow(fd, reinterpret_cast<const uint8_t*>(GREETING.data()), GREETING.size());
                break;
            case RAW_BYTES: {
                const Bytes raw = in.bytes(in.byte() % 65);
                sendNow(fd, raw.data(), raw.size());
                break;
            }
            case COMMAND: {
                // A code byte and its payload, whole or cut short.
                const uint8_t code = in.byte();
                const int payload = code <= CODE_MASK ? payloadSize(commandInfo(code)) : 0;
                const uint8_t cut = in.byte();
                Bytes message = {code};
                const Bytes bytes = in.bytes((cut & 0x80) != 0 ? cut % (payload + 1) : payload);
                message.insert(message.end(), bytes.begin(), bytes.end());
                sendNow(fd, message.data(), message.size());
                break;
            }
            case IMAGE_DATA:
            case LEAVE: {
                Bytes message = {kind == IMAGE_DATA ? IMG_DATA : CUT};
                if (kind == IMAGE_DATA || (in.byte() & 1) != 0) {
                    const Bytes picture = pictureMessage(in);
                    message.insert(message.end(), picture.begin(), picture.end());
                }
                sendNow(fd, message.data(), message.size());
                break;
            }
            case CLOSE:
                closeClient(fd);
                break;
            case HALF_CLOSE:
                ::shutdown(fd, SHUT_WR);
                break;
            case RESET: {
                const linger abort{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                closeClient(fd);
                break;
            }
            case CONNECT:
            case OPERATIONS:
                break;
        }
        for (const int client : clients) {
            if (client >= 0) {
                drain(client);
            }
        }
    }
    for (int& fd : clients) {
        closeClient(fd);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    board();
    Reader in(data, size);
    runOperations(in);
    waitForNoConnections();
    expectWellBehavedMember(expectEmptyBoard());
    expectEmptyBoard();
    return 0;
}
