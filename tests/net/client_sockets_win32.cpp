// Loopback connections on Windows Sockets. Windows has no broken-pipe signal, no descriptor
// limit to lower and no network namespaces: those scenarios are not staged here.
#include <winsock2.h>
// After winsock2.h.
#include <ws2tcpip.h>

#include "client_sockets.h"

namespace loopback {

namespace {

// Casts the portable Socket value back to the Winsock handle that every call below passes on.
SOCKET sock(Socket s) {
    return static_cast<SOCKET>(s);
}

// send and recv take an int length, so sizes above 0x7FFFFFFF are cut to that value and the call
// may move fewer bytes than asked; callers see a short count.
int clamp(size_t size) {
    return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);
}

}  // namespace

Socket openSocket() {
    // Winsock is started once, on the first openSocket, by static initialisation; a failed start
    // is remembered, so every later call returns NO_SOCKET without trying again.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) {
        return NO_SOCKET;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? NO_SOCKET : static_cast<Socket>(s);
}

void closeSocket(Socket s) {
    ::closesocket(sock(s));
}

bool connectTo(Socket s, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return ::connect(sock(s), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

uint16_t localPort(Socket s) {
    sockaddr_in address{};
    int length = sizeof address;
    ::getsockname(sock(s), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

long sendSome(Socket s, const char* data, size_t size) {
    return ::send(sock(s), data, clamp(size), 0);
}

long receiveSome(Socket s, char* buffer, size_t size) {
    return ::recv(sock(s), buffer, clamp(size), 0);
}

bool waitReadable(Socket s, int limitMs) {
    // A remaining time of zero or less reports not readable without polling, so a passed deadline
    // ends a caller's wait loop.
    if (limitMs <= 0) {
        return false;
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock(s), &readable);
    // Splits milliseconds into seconds and microseconds: 2500 gives {2, 500000}.
    timeval limit{limitMs / 1000, limitMs % 1000 * 1000};
    // The first argument is ignored by Winsock; a positive count means data, end of stream or a
    // reset is ready.
    return ::select(0, &readable, nullptr, nullptr, &limit) > 0;
}

void shutdownSending(Socket s) {
    ::shutdown(sock(s), SD_SEND);
}

void shrinkReceiveBuffer(Socket s, int bytes) {
    ::setsockopt(sock(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                 sizeof bytes);
}

// The zeroed port lets bind pick an ephemeral one; the socket is closed before returning, so the
// port is only known free at that moment. Returns 0 on any failure.
uint16_t unusedPort() {
    const Socket s = openSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    int length = sizeof address;
    const bool bound =
        s != NO_SOCKET &&
        ::bind(sock(s), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(sock(s), reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (s != NO_SOCKET) {
        closeSocket(s);
    }
    return bound ? ntohs(address.sin_port) : 0;
}

Socket plainListener(uint16_t port) {
    const Socket s = openSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    // A failed openSocket falls through and returns NO_SOCKET; no address reuse is set, and the
    // backlog is one.
    if (s != NO_SOCKET &&
        (::bind(sock(s), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
         ::listen(sock(s), 1) != 0)) {
        closeSocket(s);
        return NO_SOCKET;
    }
    return s;
}

void restoreBrokenPipeDefault() {}

// Always false, so the descriptor-shortage test skips here.
bool DescriptorShortage::possible() {
    return false;
}

bool DescriptorShortage::start() {
    return false;
}

void DescriptorShortage::end() {}

VanishingLink::VanishingLink() = default;
VanishingLink::~VanishingLink() = default;

Socket VanishingLink::connectFromInside(uint16_t) {
    return NO_SOCKET;
}

bool VanishingLink::cut() {
    return false;
}

}  // namespace loopback
