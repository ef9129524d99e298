// Loopback socket helpers. Every wait is bounded by a deadline.
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace board_test {

namespace {

// Reads errno, so it must run before any other call that may change it.
std::string errnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

sockaddr_in loopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Sends small writes at once. A failure of setsockopt is ignored.
void disableNagle(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    // Skipping self-assignment keeps the socket from closing the descriptor it would then take
    // back.
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

// Hands the descriptor to the caller and leaves this socket invalid, so its destructor closes
// nothing.
int Socket::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Socket::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Unlike close, this keeps the descriptor owned. The peer sees the end of the stream.
void Socket::shutdownBoth() {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
    }
}

// Failing to create the socket throws, but a failed connect returns an invalid socket.
// connectLoopback builds its message from errno after this returns.
Socket tryConnect(uint16_t port) {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        throw SupportError(errnoText("socket"));
    }
    const sockaddr_in address = loopbackAddress(port);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Socket();
    }
    disableNagle(socket.fd());
    return socket;
}

Socket connectLoopback(uint16_t port) {
    Socket socket = tryConnect(port);
    if (!socket.valid()) {
        throw SupportError(errnoText("connect to port " + std::to_string(port)));
    }
    return socket;
}

// Binding port 0 lets the system choose, and getsockname reads the chosen port back into port. On
// any failing step, the socket's destructor closes the descriptor as the exception leaves.
Socket listenLoopback(uint16_t& port) {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    if (!socket.valid() ||
        ::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket.fd(), 16) != 0 ||
        ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw SupportError(errnoText("listen on 127.0.0.1"));
    }
    port = ntohs(address.sin_port);
    return socket;
}

// Blocks without a deadline until a client arrives.
Socket acceptClient(const Socket& listener) {
    Socket client(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.valid()) {
        throw SupportError(errnoText("accept"));
    }
    disableNagle(client.fd());
    return client;
}

uint16_t pickFreePort() {
    uint16_t port = 0;
    // The returned listener is a temporary that closes at the end of this statement.
    listenLoopback(port);  // closed again at once
    return port;
}

bool waitForEvents(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        // The extra millisecond makes up for truncating to whole milliseconds. For example, 0.4 ms
        // left becomes a 1 ms wait instead of a zero-timeout poll that would return at once and
        // spin. A timeout or an EINTR loops back and recomputes the time left.
        const int n = ::poll(&entry, 1, static_cast<int>(left.count()) + 1);
        // Error or hang-up events also count, so the caller's next call on the socket reports
        // them.
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            throw SupportError(errnoText("poll"));
        }
    }
}

bool waitReadable(const Socket& socket, Clock::time_point deadline) {
    return waitForEvents(socket.fd(), POLLIN, deadline);
}

void sendAll(const Socket& socket, const uint8_t* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return that is thrown, instead
        // of a SIGPIPE. This loop has no deadline.
        const ssize_t n = ::send(socket.fd(), data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            throw SupportError(errnoText("send"));
        }
    }
}

void readExact(const Socket& socket, uint8_t* buffer, size_t size, Clock::time_point deadline) {
    size_t received = 0;
    while (received < size) {
        // Every recv waits first, so the whole read is bounded by the deadline.
        if (!waitForEvents(socket.fd(), POLLIN, deadline)) {
            throw SupportError("timed out after " + std::to_string(received) + " of " +
                               std::to_string(size) + " bytes");
        }
        const ssize_t n = ::recv(socket.fd(), buffer + received, size - received, 0);
        if (n == 0) {
            throw SupportError("connection closed after " + std::to_string(received) + " of " +
                               std::to_string(size) + " bytes");
        }
        if (n < 0 && errno != EINTR) {
            throw SupportError(errnoText("recv"));
        }
        // An EINTR counts as zero bytes and the loop retries.
        received += n > 0 ? static_cast<size_t>(n) : 0;
    }
}

uint8_t readByte(const Socket& socket, Clock::time_point deadline) {
    uint8_t byte = 0;
    readExact(socket, &byte, 1, deadline);
    return byte;
}

void expectBytes(const Socket& socket, std::initializer_list<uint8_t> expected,
                 Clock::time_point deadline, const std::string& what) {
    std::vector<uint8_t> got(expected.size());
    readExact(socket, got.data(), got.size(), deadline);
    // The message lists the bytes actually received, in decimal.
    if (!std::equal(got.begin(), got.end(), expected.begin())) {
        std::string text = what + ": unexpected bytes";
        for (const uint8_t byte : got) {
            text += ' ';
            text += std::to_string(byte);
        }
        throw SupportError(text);
    }
}

bool waitForClose(const Socket& socket, Clock::time_point deadline) {
    uint8_t sink[4096];
    for (;;) {
        if (!waitForEvents(socket.fd(), POLLIN, deadline)) {
            return false;
        }
        const ssize_t n = ::recv(socket.fd(), sink, sizeof sink, 0);
        // A recv error other than EINTR, such as a reset, also counts as closed.
        if (n == 0 || (n < 0 && errno != EINTR)) {
            return true;  // end of stream, or reset
        }
    }
}

}  // namespace board_test
