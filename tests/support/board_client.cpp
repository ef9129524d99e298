// The test client's protocol work on the loopback sockets of support/loopback.h.
#include "support/board_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace board_test {
namespace {

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

std::string millis(Duration d) {
    return std::to_string(d.count()) + " ms";
}

// The magnitude goes in the low 15 bits, and bit 15 marks a negative value: -5 gives 0x8005 and 5
// gives 0x0005. Zero always encodes as 0x0000.
uint16_t signMagnitude(int value) {
    const auto magnitude = static_cast<uint16_t>(value < 0 ? -value : value);
    return static_cast<uint16_t>(value < 0 ? (0x8000 | magnitude) : magnitude);
}

}  // namespace

// x then y, each with the low byte first: pointWords(0x1234, 5) gives 34 12 05 00.
Bytes pointWords(uint16_t x, uint16_t y) {
    return {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(y),
            static_cast<uint8_t>(y >> 8)};
}

Bytes point(int x, int y) {
    return pointWords(signMagnitude(x), signMagnitude(y));
}

Bytes rawPicture(const Bytes& frame) {
    return concat({{0x00}, frame});
}

// Mode byte 1, the stream length as 4 little-endian bytes, then the stream.
Bytes srlPicture(const Bytes& stream) {
    return concat({{0x01}, le32(static_cast<int32_t>(stream.size())), stream});
}

BoardClient::~BoardClient() {
    close();
}

void BoardClient::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Any earlier socket is closed first, so one client can reconnect. After connecting, the socket is
// made non-blocking, so every read and send loop below waits through waitForEvents against a
// deadline instead of blocking in the call.
void BoardClient::connect(uint16_t port, std::source_location where) {
    close();
    Socket socket = tryConnect(port);
    if (!socket.valid()) {
        failAt(where, errnoText(("connect to 127.0.0.1:" + std::to_string(port)).c_str()));
    }
    fd_ = socket.release();
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    localPort_ = ntohs(addr.sin_port);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

// One deadline covers the whole message, not each partial send. MSG_NOSIGNAL turns a peer that has
// gone away into an error return instead of a SIGPIPE, and the first branch below then fails with
// how many bytes got through. A would-block or zero return falls through to wait for POLLOUT.
void BoardClient::send(const Bytes& bytes, std::source_location where) {
    const auto deadline = Clock::now() + REPLY_TIMEOUT;
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            failAt(where, errnoText("send") + " after " + std::to_string(sent) + " of " +
                              std::to_string(bytes.size()) + " bytes");
        }
        if (!waitForEvents(fd_, POLLOUT, deadline)) {
            failAt(where, "the server took only " + std::to_string(sent) + " of " +
                              std::to_string(bytes.size()) + " bytes within " +
                              millis(REPLY_TIMEOUT));
        }
    }
}

void BoardClient::greet(std::source_location where) {
    send(bytesOf(GREETING), where);
}

// Partial reads accumulate into `got` until `count` bytes are there. If the stream ends, an error
// occurs or the deadline passes, the failure message shows the bytes received so far in hex.
Bytes BoardClient::readExact(size_t count, Duration timeout, std::source_location where) {
    const auto deadline = Clock::now() + timeout;
    Bytes got(count);
    size_t have = 0;
    auto soFar = [&] {
        return std::to_string(have) + " of " + std::to_string(count) + " expected bytes: " +
               hex(Bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(have)));
    };
    while (have < count) {
        const ssize_t n = ::recv(fd_, got.data() + have, count - have, 0);
        if (n > 0) {
            have += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            failAt(where, "the server closed the connection after " + soFar());
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            failAt(where, errnoText("recv") + " after " + soFar());
        }
        if (!waitForEvents(fd_, POLLIN, deadline)) {
            failAt(where, "within " + millis(timeout) + " only " + soFar());
        }
    }
    return got;
}

void BoardClient::expectBytes(const Bytes& expected, Duration timeout, std::source_location where) {
    const Bytes got = readExact(expected.size(), timeout, where);
    const std::string mismatch = describeMismatch(expected, got);
    if (!mismatch.empty()) {
        failAt(where, "unexpected bytes from the server: " + mismatch);
    }
}

// If nothing becomes readable within `quiet`, the test passes. Otherwise the data is peeked, up to
// 64 bytes, without consuming it just to report it. A closed connection also wakes the poll and
// shows as recv returning 0.
void BoardClient::expectNothingFor(Duration quiet, std::source_location where) {
    if (!waitForEvents(fd_, POLLIN, Clock::now() + quiet)) {
        return;
    }
    Bytes peek(64);
    const ssize_t n = ::recv(fd_, peek.data(), peek.size(), MSG_PEEK);
    if (n == 0) {
        failAt(where, "the server closed the connection where it should stay silent");
    }
    if (n < 0) {
        failAt(where, errnoText("recv where the server should stay silent"));
    }
    peek.resize(static_cast<size_t>(n));
    failAt(where, "the server sent bytes where it should stay silent: " + hex(peek));
}

void BoardClient::expectClosed(Duration timeout, std::source_location where) {
    const Bytes got = readUntilClosed(timeout, where);
    if (!got.empty()) {
        failAt(where, "expected the connection to close, but the server sent " + hex(got));
    }
}

// A connection reset counts as closing, just like end of stream. Everything read before it is
// returned.
Bytes BoardClient::readUntilClosed(Duration timeout, std::source_location where) {
    const auto deadline = Clock::now() + timeout;
    Bytes got;
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            return got;
        }
        if (n > 0) {
            got.insert(got.end(), chunk, chunk + n);
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            failAt(where, errnoText("recv while waiting for the close"));
        }
        if (!waitForEvents(fd_, POLLIN, deadline)) {
            failAt(where, "the connection is still open after " + millis(timeout) +
                              "; received meanwhile: " + hex(got));
        }
    }
}

JoinReply BoardClient::join(Duration timeout, std::source_location where) {
    greet(where);
    return readJoin(timeout, where);
}

// A slot of BOARD_FULL or higher ends the reply with only `slot` filled in. MEMBER_COUNT (0x2C) is
// neither mode 0 nor mode 1, so each 0x2C in the mode position is an interim count message whose
// value byte follows. A mode other than 0 or 1 reads no picture and goes straight to the closing
// count.
JoinReply BoardClient::readJoin(Duration timeout, std::source_location where) {
    JoinReply reply;
    reply.slot = readExact(1, timeout, where)[0];
    if (reply.slot >= BOARD_FULL) {
        return reply;
    }
    const Bytes attributes = readExact(reply.attributes.size(), timeout, where);
    std::copy(attributes.begin(), attributes.end(), reply.attributes.begin());
    reply.mode = readExact(1, timeout, where)[0];
    while (reply.mode == MEMBER_COUNT) {
        reply.interimCounts.push_back(readExact(1, timeout, where)[0]);
        reply.mode = readExact(1, timeout, where)[0];
    }
    if (reply.mode == 0) {
        reply.picture = readExact(FRAME_BYTES, timeout, where);
    } else if (reply.mode == 1) {
        const Bytes length = readExact(4, timeout, where);
        // The top byte is widened to unsigned before shifting into bit 31, which avoids a signed
        // int overflow. For example, 10 27 00 00 gives 10000.
        reply.srlLength = static_cast<int32_t>(length[0] | length[1] << 8 | length[2] << 16 |
                                               static_cast<uint32_t>(length[3]) << 24);
        // A length outside 0..FRAME_BYTES fails before any buffer of that size is read.
        if (reply.srlLength < 0 || static_cast<size_t>(reply.srlLength) > FRAME_BYTES) {
            failAt(where, "SRL length outside 0..125000 in a join: " + hex(length));
        }
        reply.picture = readExact(static_cast<size_t>(reply.srlLength), timeout, where);
    }
    const Bytes count = readExact(2, timeout, where);
    if (count[0] != MEMBER_COUNT) {
        failAt(where, "expected MEMBER_COUNT after the picture, got " + hex(count));
    }
    reply.count = count[1];
    return reply;
}

void BoardClient::sendCommand(uint8_t code, const Bytes& payload, std::source_location where) {
    send(concat({{code}, payload}), where);
}

void BoardClient::expectRelayed(int senderSlot, uint8_t code, const Bytes& payload,
                                std::source_location where) {
    // The sender's slot is ORed into bits 6-7: code 0x05 from slot 2 is expected as 0x85.
    expectBytes(concat({{static_cast<uint8_t>(code | senderSlot << 6)}, payload}), REPLY_TIMEOUT,
                where);
}

void BoardClient::expectCount(int count, std::source_location where) {
    expectBytes({MEMBER_COUNT, static_cast<uint8_t>(count)}, REPLY_TIMEOUT, where);
}

void BoardClient::sendImgData(const Bytes& picture, std::source_location where) {
    send(concat({{IMG_DATA}, picture}), where);
}

// With the default empty picture, only the single CUT byte is sent.
void BoardClient::sendCut(const Bytes& picture, std::source_location where) {
    send(concat({{CUT}, picture}), where);
}

}  // namespace board_test
