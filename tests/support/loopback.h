// Blocking loopback sockets for the tests and the benchmarks: connect, listen, waits and exact
// reads with a deadline, whole sends, a free port. A call that cannot complete throws
// SupportError. No GoogleTest here: the benchmarks use it too.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace board_test {

using Clock = std::chrono::steady_clock;

struct SupportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Owns one socket descriptor.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int descriptor) : fd_(descriptor) {}
    ~Socket() { close(); }
    Socket(Socket&& other) noexcept : fd_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void close();
    void shutdownBoth();

  private:
    int fd_ = -1;
};

// Connects to 127.0.0.1:port with TCP_NODELAY (as the server sets it on its side). Returns an
// invalid socket when nothing listens there.
Socket tryConnect(uint16_t port);
Socket connectLoopback(uint16_t port);  // throws when nothing listens

// A listener on 127.0.0.1 with a port the system picked.
Socket listenLoopback(uint16_t& port);
Socket acceptClient(const Socket& listener);  // with TCP_NODELAY

// A port on which nothing listened a moment ago (an ephemeral port bound on 127.0.0.1 and
// released). Another process may take it meanwhile: a server given it may fail to bind.
uint16_t pickFreePort();

// Waits until the socket is readable (or closed); false when the deadline passes first.
bool waitReadable(const Socket& socket, Clock::time_point deadline);
// Waits for `events` (poll's) on `fd`; false when the deadline passes first. A failed wait
// throws, except for an error on the socket itself, which the next call on it reports.
bool waitForEvents(int fd, short events, Clock::time_point deadline);
void sendAll(const Socket& socket, const uint8_t* data, size_t size);
void readExact(const Socket& socket, uint8_t* buffer, size_t size, Clock::time_point deadline);
uint8_t readByte(const Socket& socket, Clock::time_point deadline);
// Reads the bytes and throws, naming `what`, unless they are exactly `expected`.
void expectBytes(const Socket& socket, std::initializer_list<uint8_t> expected,
                 Clock::time_point deadline, const std::string& what);
// Reads and drops everything until the peer closes; false if it has not closed by `deadline`.
bool waitForClose(const Socket& socket, Clock::time_point deadline);

}  // namespace board_test
