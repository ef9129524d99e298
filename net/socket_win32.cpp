// Windows Sockets implementation of the socket interface.
//
// Two Windows habits are hidden here. A blocking accept or receive is not woken by shutdown():
// a listener waits on an event that shutdownBoth sets, and a connection's pending receive or
// send is cancelled (its result then reads as the end of the stream, as after a shutdown on
// POSIX). And SO_REUSEADDR would let another program bind a port we listen on, so the listener
// takes its port exclusively instead.
// winsock2.h comes before every other Windows header.
#include <winsock2.h>
// Then what builds on it.
#include <mstcpip.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <climits>
#include <map>
#include <mutex>

#include "net/socket_io.h"

namespace socket_io {

namespace {

constexpr WORD REQUESTED_VERSION = MAKEWORD(2, 0);

// How long the accept thread rests when the system has run out of sockets or memory.
constexpr DWORD ACCEPT_PAUSE_MS = 100;

SOCKET sock(Handle h) {
    return static_cast<SOCKET>(h);
}

// The events of one listening socket: one set when a client waits, one set by shutdownBoth
// (and never reset), so that an accept that begins after the shutdown returns at once too.
struct ListenerEvents {
    WSAEVENT acceptable = WSA_INVALID_EVENT;
    WSAEVENT stopped = WSA_INVALID_EVENT;
};

std::mutex listenersMutex;                   // guards listeners; taken alone
std::map<Handle, ListenerEvents> listeners;  // every socket that listenOn made a listener

bool findListener(Handle h, ListenerEvents& events) {
    std::scoped_lock lock(listenersMutex);
    const auto found = listeners.find(h);
    if (found == listeners.end()) {
        return false;
    }
    events = found->second;
    return true;
}

// Receive and send results that mean our own side ended the connection.
bool endedHere(int error) {
    return error == WSAESHUTDOWN || error == WSA_OPERATION_ABORTED || error == WSAEINTR;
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
    // Windows has no TIME_WAIT hold on a listening port to lift; its SO_REUSEADDR would let a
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
    if (::listen(sock(listener), backlog) != 0) {
        return false;
    }
    ListenerEvents events;
    events.acceptable = ::WSACreateEvent();
    events.stopped = ::WSACreateEvent();
    // The listener becomes non-blocking: accept waits on the events instead.
    if (events.acceptable == WSA_INVALID_EVENT || events.stopped == WSA_INVALID_EVENT ||
        ::WSAEventSelect(sock(listener), events.acceptable, FD_ACCEPT) != 0) {
        if (events.acceptable != WSA_INVALID_EVENT) {
            ::WSACloseEvent(events.acceptable);
        }
        if (events.stopped != WSA_INVALID_EVENT) {
            ::WSACloseEvent(events.stopped);
        }
        return false;
    }
    std::scoped_lock lock(listenersMutex);
    listeners[listener] = events;
    return true;
}

AcceptResult acceptClient(Handle listener, Handle& client, uint32_t& addressNet, uint16_t& port) {
    ListenerEvents events;
    if (!findListener(listener, events)) {
        return AcceptResult::failed;
    }
    for (;;) {
        if (::WSAWaitForMultipleEvents(1, &events.stopped, FALSE, 0, FALSE) == WSA_WAIT_EVENT_0) {
            return AcceptResult::failed;
        }
        sockaddr_in address{};
        int length = sizeof address;
        const SOCKET s = ::accept(sock(listener), reinterpret_cast<sockaddr*>(&address), &length);
        if (s != INVALID_SOCKET) {
            // An accepted socket inherits the listener's event selection and non-blocking mode;
            // connections are plain blocking sockets.
            ::WSAEventSelect(s, nullptr, 0);
            u_long nonBlocking = 0;
            ::ioctlsocket(s, FIONBIO, &nonBlocking);
            ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
            client = static_cast<Handle>(s);
            addressNet = address.sin_addr.s_addr;
            port = ntohs(address.sin_port);
            return AcceptResult::accepted;
        }
        switch (::WSAGetLastError()) {
            case WSAEWOULDBLOCK: {
                const WSAEVENT waits[2] = {events.stopped, events.acceptable};
                const DWORD woken =
                    ::WSAWaitForMultipleEvents(2, waits, FALSE, WSA_INFINITE, FALSE);
                if (woken != WSA_WAIT_EVENT_0 + 1) {
                    return AcceptResult::failed;  // stopped, or the wait itself failed
                }
                ::WSAResetEvent(events.acceptable);
                continue;
            }
            // A client that gave up before we took it, or a network failure of its own.
            case WSAECONNRESET:
            case WSAECONNABORTED:
            case WSAENETDOWN:
            case WSAEINTR:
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

void configureConnection(Handle connection, int sendLimitSeconds) {
    const SOCKET s = sock(connection);
    const BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    // First probe after 60 idle seconds, then one every 10 seconds. Windows sends a fixed number
    // of probes (10) where the POSIX side sends 6, so a vanished peer is found within about
    // three minutes rather than two.
    tcp_keepalive keepalive{};
    keepalive.onoff = 1;
    keepalive.keepalivetime = 60 * 1000;
    keepalive.keepaliveinterval = 10 * 1000;
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepalive, sizeof keepalive, nullptr, 0, &returned, nullptr,
               nullptr);
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // Windows takes the send limit in milliseconds.
    const DWORD limitMs = sendLimitSeconds > 0 && sendLimitSeconds < INT_MAX / 1000
                              ? static_cast<DWORD>(sendLimitSeconds) * 1000
                              : 0;
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limitMs),
                 sizeof limitMs);
}

WaitResult waitReadable(Handle connection, int limitSeconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock(connection), &readable);
    timeval limit{};
    limit.tv_sec = limitSeconds;
    // The first argument is ignored by Windows.
    const int n = ::select(0, &readable, nullptr, nullptr, limitSeconds == 0 ? nullptr : &limit);
    if (n > 0) {
        return WaitResult::ready;  // data, the end of the stream or an error: the receive tells
    }
    return n == 0 ? WaitResult::timedOut : WaitResult::failed;
}

int receiveSome(Handle connection, uint8_t* buffer, int size, bool block) {
    if (!block) {
        // Windows has no per-call MSG_DONTWAIT: look first, then receive what is there.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(sock(connection), &readable);
        timeval now{};
        const int n = ::select(0, &readable, nullptr, nullptr, &now);
        if (n == 0) {
            return WOULD_BLOCK;
        }
        if (n < 0) {
            return -1;
        }
    }
    const int n = ::recv(sock(connection), reinterpret_cast<char*>(buffer), size, 0);
    if (n >= 0) {
        return n;
    }
    return endedHere(::WSAGetLastError()) ? 0 : -1;
}

int sendAll(Handle connection, const uint8_t* data, int size) {
    int sent = 0;
    while (sent < size) {
        const int n =
            ::send(sock(connection), reinterpret_cast<const char*>(data + sent), size - sent, 0);
        if (n > 0) {
            sent += n;
        } else {
            // An error, or no progress within the send limit (WSAETIMEDOUT).
            return sent > 0 ? sent : -1;
        }
    }
    return sent;
}

void shutdownBoth(Handle socket) {
    ListenerEvents events;
    if (findListener(socket, events)) {
        ::WSASetEvent(events.stopped);
        return;
    }
    ::shutdown(sock(socket), SD_BOTH);
    // A receive or send already blocked on another thread does not see the shutdown.
    ::CancelIoEx(reinterpret_cast<HANDLE>(sock(socket)), nullptr);
}

void closeSocket(Handle socket) {
    {
        std::scoped_lock lock(listenersMutex);
        const auto found = listeners.find(socket);
        if (found != listeners.end()) {
            ::WSACloseEvent(found->second.acceptable);
            ::WSACloseEvent(found->second.stopped);
            listeners.erase(found);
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
