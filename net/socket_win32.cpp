// Windows Sockets implementation of the socket interface.
//
// Windows does not wake a blocked accept, select or receive when another thread shuts the
// socket down, and has no per-call "don't wait" flag. So listeners and connections are
// non-blocking sockets, every wait is on two events of the socket (its network events, and one
// that shutdownBoth sets and nothing resets), and what a wait reports is read afresh with a
// zero-time select: the events only say when to look again.
//
// SO_REUSEADDR would let another program bind a port we listen on, so the listener takes its
// port exclusively instead.
// winsock2.h comes before every other Windows header.
#include <winsock2.h>
// Then what builds on it.
#include <mstcpip.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>

#include "net/socket_io.h"

namespace socket_io {

namespace {

constexpr WORD REQUESTED_VERSION = MAKEWORD(2, 0);

// How long the accept thread rests when the system has run out of sockets or memory.
constexpr DWORD ACCEPT_PAUSE_MS = 100;

// Two threads may wait on one connection (its reader and its writer) and share its one network
// event; a wake-up that the other thread consumed is caught up after at most this long.
constexpr DWORD WAIT_SLICE_MS = 1000;

// TCP options of newer Windows versions (ws2ipdef.h of the Windows SDK); where they are missing,
// setsockopt fails and what SIO_KEEPALIVE_VALS set stays.
constexpr int TCP_MAXRT_OPTION = 5;     // seconds that sent data may stay unacknowledged
constexpr int TCP_KEEPCNT_OPTION = 16;  // keepalive probes before the connection fails
constexpr DWORD KEEPALIVE_PROBES = 6;   // as on POSIX; Windows' own count is 10

SOCKET sock(Handle h) {
    return static_cast<SOCKET>(h);
}

struct SocketEvents {
    WSAEVENT network = WSA_INVALID_EVENT;  // what WSAEventSelect reports
    WSAEVENT stopped = WSA_INVALID_EVENT;  // set by shutdownBoth, never reset
};

std::mutex eventsMutex;                       // guards socketEvents; taken alone
std::map<Handle, SocketEvents> socketEvents;  // every listener and accepted connection

bool findEvents(Handle h, SocketEvents& events) {
    std::scoped_lock lock(eventsMutex);
    const auto found = socketEvents.find(h);
    if (found == socketEvents.end()) {
        return false;
    }
    events = found->second;
    return true;
}

// Registers `h` for `networkEvents`; the socket becomes non-blocking.
bool watch(Handle h, long networkEvents) {
    SocketEvents events;
    events.network = ::WSACreateEvent();
    events.stopped = ::WSACreateEvent();
    if (events.network == WSA_INVALID_EVENT || events.stopped == WSA_INVALID_EVENT ||
        ::WSAEventSelect(sock(h), events.network, networkEvents) != 0) {
        if (events.network != WSA_INVALID_EVENT) {
            ::WSACloseEvent(events.network);
        }
        if (events.stopped != WSA_INVALID_EVENT) {
            ::WSACloseEvent(events.stopped);
        }
        return false;
    }
    std::scoped_lock lock(eventsMutex);
    socketEvents[h] = events;
    return true;
}

enum class Direction { read, write };

// True when a receive (read) or send (write) on `h` would not wait: also when the socket has
// failed, because that operation then reports it.
bool isReady(Handle h, Direction direction) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(sock(h), &ready);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(sock(h), &failed);
    timeval now{};
    // The first argument is ignored by Windows.
    const int n = direction == Direction::read ? ::select(0, &ready, nullptr, &failed, &now)
                                               : ::select(0, nullptr, &ready, &failed, &now);
    return n != 0;  // n < 0 as well: the operation that follows reports the failure
}

// Waits until `h` is ready in `direction`, shut down, or `limitMs` has passed (a negative
// limit: without end).
WaitResult waitFor(Handle h, Direction direction, long long limitMs) {
    SocketEvents events;
    if (!findEvents(h, events)) {
        return WaitResult::failed;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0LL, limitMs));
    for (;;) {
        if (isReady(h, direction) ||
            ::WSAWaitForMultipleEvents(1, &events.stopped, FALSE, 0, FALSE) == WSA_WAIT_EVENT_0) {
            return WaitResult::ready;
        }
        DWORD slice = WAIT_SLICE_MS;
        if (limitMs >= 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return WaitResult::timedOut;
            }
            slice = static_cast<DWORD>(std::min<long long>(left, WAIT_SLICE_MS));
        }
        const WSAEVENT waits[2] = {events.stopped, events.network};
        const DWORD woken = ::WSAWaitForMultipleEvents(2, waits, FALSE, slice, FALSE);
        if (woken == WSA_WAIT_FAILED) {
            return WaitResult::failed;
        }
        if (woken == WSA_WAIT_EVENT_0 + 1) {
            ::WSAResetEvent(events.network);  // look again, after the reset: nothing is missed
        }
    }
}

// Send and receive errors that mean our own side ended the connection.
bool endedHere(int error) {
    return error == WSAESHUTDOWN || error == WSAEINTR || error == WSA_OPERATION_ABORTED;
}

}  // namespace

int startup() {
    WSADATA data{};
    if (::WSAStartup(REQUESTED_VERSION, &data) != 0) {
        return 1;
    }
    return data.wVersion == REQUESTED_VERSION ? 0 : 2;
}

void cleanup() {
    ::WSACleanup();
}

Handle openTcp() {
    const SOCKET s =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? INVALID_HANDLE : static_cast<Handle>(s);
}

bool enableAddressReuse(Handle listener) {
    // Windows keeps no TIME_WAIT hold on a listening port to lift; its SO_REUSEADDR would let a
    // second server bind the same port and silently share or steal its clients.
    const BOOL on = TRUE;
    return ::setsockopt(sock(listener), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                        reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

bool bindAny(Handle listener, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    return ::bind(sock(listener), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool listenOn(Handle listener, int backlog) {
    return ::listen(sock(listener), backlog) == 0 && watch(listener, FD_ACCEPT);
}

AcceptResult acceptClient(Handle listener, Handle& client, uint32_t& addressNet, uint16_t& port) {
    for (;;) {
        sockaddr_in address{};
        int length = sizeof address;
        const SOCKET s = ::accept(sock(listener), reinterpret_cast<sockaddr*>(&address), &length);
        if (s != INVALID_SOCKET) {
            // The new socket inherits the listener's event selection; it gets its own.
            ::WSAEventSelect(s, nullptr, 0);
            ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
            if (!watch(static_cast<Handle>(s), FD_READ | FD_WRITE | FD_CLOSE)) {
                ::closesocket(s);
                return AcceptResult::retry;  // no events for it: this client cannot be served
            }
            client = static_cast<Handle>(s);
            addressNet = address.sin_addr.s_addr;
            port = ntohs(address.sin_port);
            return AcceptResult::accepted;
        }
        switch (::WSAGetLastError()) {
            case WSAEWOULDBLOCK: {
                SocketEvents events;
                if (!findEvents(listener, events) ||
                    ::WSAWaitForMultipleEvents(1, &events.stopped, FALSE, 0, FALSE) ==
                        WSA_WAIT_EVENT_0) {
                    return AcceptResult::failed;  // shut down
                }
                if (waitFor(listener, Direction::read, -1) != WaitResult::ready) {
                    return AcceptResult::failed;
                }
                continue;
            }
            // A client that gave up before we took it, or a network failure of its own.
            case WSAECONNRESET:
            case WSAECONNABORTED:
            case WSAENETDOWN:
                return AcceptResult::retry;
            // Out of sockets or memory for now: the client stays queued.
            case WSAEMFILE:
            case WSAENOBUFS:
                ::Sleep(ACCEPT_PAUSE_MS);
                return AcceptResult::retry;
            default:
                return AcceptResult::failed;
        }
    }
}

void configureConnection(Handle connection, int deadPeerSeconds) {
    const SOCKET s = sock(connection);
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // Probes start after half the time and share the other half, as on POSIX.
    const DWORD idleSeconds = static_cast<DWORD>(std::max(1, deadPeerSeconds / 2));
    const DWORD intervalSeconds = std::max<DWORD>(1, idleSeconds / KEEPALIVE_PROBES);
    tcp_keepalive keepalive{};
    keepalive.onoff = 1;
    keepalive.keepalivetime = idleSeconds * 1000;
    keepalive.keepaliveinterval = intervalSeconds * 1000;
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0, &returned, nullptr,
               nullptr);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT_OPTION,
                 reinterpret_cast<const char*>(&KEEPALIVE_PROBES), sizeof KEEPALIVE_PROBES);
    // Keepalive probes only an idle connection; this ends one whose sent data is never
    // acknowledged.
    const DWORD unacknowledgedSeconds = static_cast<DWORD>(std::max(1, deadPeerSeconds));
    ::setsockopt(s, IPPROTO_TCP, TCP_MAXRT_OPTION,
                 reinterpret_cast<const char*>(&unacknowledgedSeconds),
                 sizeof unacknowledgedSeconds);
}

WaitResult waitReadable(Handle connection, int limitSeconds) {
    return waitFor(connection, Direction::read,
                   limitSeconds == 0 ? -1 : static_cast<long long>(limitSeconds) * 1000);
}

WaitResult waitWritable(Handle connection, int limitMs) {
    return waitFor(connection, Direction::write, std::max(0, limitMs));
}

int receiveSome(Handle connection, uint8_t* buffer, int size, bool block) {
    for (;;) {
        const int n = ::recv(sock(connection), reinterpret_cast<char*>(buffer), size, 0);
        if (n >= 0) {
            return n;
        }
        const int error = ::WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            return endedHere(error) ? 0 : -1;
        }
        if (!block) {
            return WOULD_BLOCK;
        }
        if (waitFor(connection, Direction::read, -1) != WaitResult::ready) {
            return -1;
        }
    }
}

int sendSome(Handle connection, const uint8_t* data, int size) {
    const int n = ::send(sock(connection), reinterpret_cast<const char*>(data), size, 0);
    if (n >= 0) {
        return n;
    }
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? WOULD_BLOCK : -1;
}

void shutdownBoth(Handle socket) {
    ::shutdown(sock(socket), SD_BOTH);  // fails for a listener, which the event alone stops
    SocketEvents events;
    if (findEvents(socket, events)) {
        ::WSASetEvent(events.stopped);
    }
}

void shutdownSend(Handle socket) {
    ::shutdown(sock(socket), SD_SEND);
}

void discardUntilClosed(Handle connection, int limitMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    char sink[4096];
    for (;;) {
        const int n = ::recv(sock(connection), sink, sizeof sink, 0);
        if (n > 0) {
            continue;
        }
        if (n == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) {
            return;  // closed by the peer, or failed
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || waitFor(connection, Direction::read, left) == WaitResult::failed) {
            return;
        }
    }
}

void discardUnsentOnClose(Handle connection) {
    linger reset{};
    reset.l_onoff = 1;
    reset.l_linger = 0;  // the close resets the connection
    ::setsockopt(sock(connection), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
                 sizeof reset);
}

void closeSocket(Handle socket) {
    {
        std::scoped_lock lock(eventsMutex);
        const auto found = socketEvents.find(socket);
        if (found != socketEvents.end()) {
            ::WSACloseEvent(found->second.network);
            ::WSACloseEvent(found->second.stopped);
            socketEvents.erase(found);
        }
    }
    ::closesocket(sock(socket));
}

std::string dottedAddress(uint32_t addressNet) {
    // The address is in network byte order: its first byte in memory is the first number.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&addressNet);
    std::string text;
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            text += '.';
        }
        text += std::to_string(bytes[k]);
    }
    return text;
}

}  // namespace socket_io
