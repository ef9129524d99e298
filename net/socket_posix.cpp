// POSIX implementation of the socket interface.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "net/socket_io.h"

namespace socket_io {

namespace {

int fd(Handle h) {
    return static_cast<int>(h);
}

// How long the accept thread rests when the process has run out of descriptors or memory.
constexpr int ACCEPT_PAUSE_MS = 100;

}  // namespace

int startup() {
    return 0;
}  // POSIX sockets need no library start.

void cleanup() {}

Handle openTcp() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return s < 0 ? INVALID_HANDLE : s;
}

bool enableAddressReuse(Handle listener) {
    const int on = 1;
    return ::setsockopt(fd(listener), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool bindAny(Handle listener, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    return ::bind(fd(listener), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool listenOn(Handle listener, int backlog) {
    return ::listen(fd(listener), backlog) == 0;
}

AcceptResult acceptClient(Handle listener, Handle& client, uint32_t& addressNet, uint16_t& port) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int s =
        ::accept4(fd(listener), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (s < 0) {
        switch (errno) {
            // A signal, or a failure that belongs to one client (one that gave up, or a network
            // error pending on its new socket): the listener is fine.
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
            case ENETDOWN:
            case ENOPROTOOPT:
            case EHOSTDOWN:
            case ENONET:
            case EHOSTUNREACH:
            case EOPNOTSUPP:
            case ENETUNREACH:
                return AcceptResult::retry;
            // Out of descriptors or memory for now: the client stays queued. Pause rather than
            // spin; a shutdown of the listener is seen by the next accept.
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                ::poll(nullptr, 0, ACCEPT_PAUSE_MS);
                return AcceptResult::retry;
            default:
                return AcceptResult::failed;
        }
    }
    client = s;
    addressNet = address.sin_addr.s_addr;
    port = ntohs(address.sin_port);
    return AcceptResult::accepted;
}

void configureConnection(Handle connection, int deadPeerSeconds) {
    const int s = fd(connection);
    const int on = 1;
    // Probes start after half the time and share the other half: idle 60 s, then six probes
    // 10 s apart for the usual 120 s.
    const int idleSeconds = std::max(1, deadPeerSeconds / 2);
    const int probes = 6;
    const int intervalSeconds = std::max(1, deadPeerSeconds / 2 / probes);
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    // Keepalive probes only an idle connection; while data is on the way the kernel retransmits
    // for many minutes instead. This ends that too.
    const unsigned int unacknowledgedMs = static_cast<unsigned int>(deadPeerSeconds) * 1000U;
    ::setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledgedMs, sizeof unacknowledgedMs);
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

namespace {

WaitResult waitFor(Handle connection, short events, int timeoutMs) {
    pollfd entry{fd(connection), events, 0};
    for (;;) {
        const int n = ::poll(&entry, 1, timeoutMs);
        if (n > 0) {
            // Hang-up and errors count as ready: the receive or send that follows reports them.
            return WaitResult::ready;
        }
        if (n == 0) {
            return WaitResult::timedOut;
        }
        if (errno != EINTR) {
            return WaitResult::failed;
        }
    }
}

}  // namespace

WaitResult waitReadable(Handle connection, int limitSeconds) {
    return waitFor(
        connection, POLLIN,
        limitSeconds == 0 ? -1 : (limitSeconds > INT_MAX / 1000 ? INT_MAX : limitSeconds * 1000));
}

WaitResult waitWritable(Handle connection, int limitMs) {
    return waitFor(connection, POLLOUT, std::max(0, limitMs));
}

int receiveSome(Handle connection, uint8_t* buffer, int size, bool block) {
    for (;;) {
        const ssize_t n =
            ::recv(fd(connection), buffer, static_cast<size_t>(size), block ? 0 : MSG_DONTWAIT);
        if (n >= 0) {
            return static_cast<int>(n);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return block ? -1 : WOULD_BLOCK;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

int sendSome(Handle connection, const uint8_t* data, int size) {
    for (;;) {
        const ssize_t n =
            ::send(fd(connection), data, static_cast<size_t>(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            return static_cast<int>(n);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return WOULD_BLOCK;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

void shutdownBoth(Handle socket) {
    ::shutdown(fd(socket), SHUT_RDWR);
}

void shutdownSend(Handle socket) {
    ::shutdown(fd(socket), SHUT_WR);
}

void discardUntilClosed(Handle connection, int limitMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    uint8_t sink[4096];
    for (;;) {
        const ssize_t n = ::recv(fd(connection), sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return;  // closed by the peer, or failed
        }
        if (n > 0 || errno == EINTR) {
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return;
        }
        pollfd entry{fd(connection), POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            return;
        }
    }
}

void discardUnsentOnClose(Handle connection) {
    const linger reset{1, 0};
    ::setsockopt(fd(connection), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

void closeSocket(Handle socket) {
    ::close(fd(socket));
}

std::string dottedAddress(uint32_t addressNet) {
    in_addr address{};
    address.s_addr = addressNet;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

}  // namespace socket_io
