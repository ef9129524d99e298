// The outgoing bytes of one connection. A send never waits for the peer: what the socket does
// not take at once waits here, in order, and a writer thread of the connection sends it as the
// socket drains. A peer that falls too far behind is shut down instead of holding its senders.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "net/socket_io.h"

class SendQueue {
  public:
    // `limitBytes`: the most bytes that may wait; `limitSeconds`: the longest the socket may
    // take none of them. Passing either shuts the connection down.
    SendQueue(socket_io::Handle socket, size_t limitBytes, int limitSeconds);
    ~SendQueue();  // stop()
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // Hands `length` bytes to the connection after everything handed before: sent at once when
    // nothing waits, queued otherwise. Returns `length`, or -1 when the connection has failed
    // (a socket error, a limit passed, or the connection ending); its socket is then shut down.
    int send(const uint8_t* data, int length);

    // The connection ends: no more bytes are taken, those waiting are still sent (within the
    // limits), then the writer ends. Returns once it has.
    void finish();
    // Like finish, but drops what waits and shuts the socket down.
    void stop();
    // Ends the stream in order and returns at once: no more bytes are taken, those waiting are
    // sent until `deadline` (then dropped, and the socket shut down), and then the sending
    // side is shut down, so the peer sees the end of the stream after the last byte. The
    // socket goes on receiving.
    void endStream(std::chrono::steady_clock::time_point deadline);

    // Bytes waiting now.
    size_t waiting() const;

  private:
    using Clock = std::chrono::steady_clock;

    size_t waitingLocked() const { return bytes_.size() - start_; }
    void fail();  // with mutex_ held
    void writeWaiting();
    void sendWaiting();

    const socket_io::Handle socket_;
    const size_t limitBytes_;
    const Clock::duration limitTime_;

    // A leaf lock (see the lock order in net/board_locks.h). It is held
    // for a send that never waits, never for a wait.
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // bytes queued, or the connection ends
    std::vector<uint8_t> bytes_;       // waiting from start_ on
    size_t start_ = 0;
    Clock::time_point lastProgress_;  // since when the socket has taken nothing
    bool failed_ = false;
    bool finishing_ = false;
    bool endingStream_ = false;  // shut the sending side once nothing waits
    Clock::time_point endBy_;    // while endingStream_: the last moment to send
    // Started when bytes first have to wait: most connections never need it.
    std::thread writer_;
};
