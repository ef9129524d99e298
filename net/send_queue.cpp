// A connection's outgoing bytes and its writer thread.
// Invariant: bytes wait only while the writer runs (or the queue has failed), so nothing
// queued is left without someone to send it.
#include "net/send_queue.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <system_error>

namespace {

// Capacity of the queue kept for the next backlog once one has been sent.
constexpr size_t KEEP_CAPACITY = 256 * 1024;

}  // namespace

SendQueue::SendQueue(socket_io::Handle socket, size_t limitBytes, int limitSeconds)
    : socket_(socket), limitBytes_(limitBytes), limitTime_(std::chrono::seconds(limitSeconds)) {}

SendQueue::~SendQueue() {
    stop();
}

int SendQueue::send(const uint8_t* data, int length) {
    std::scoped_lock lock(mutex_);
    if (failed_ || finishing_) {
        return -1;
    }
    if (length <= 0) {
        return 0;
    }
    int sent = 0;
    if (waitingLocked() == 0) {
        const int n = socket_io::sendSome(socket_, data, length);
        if (n == length) {
            return length;  // the common case: no copy, no thread hop
        }
        if (n < 0 && n != socket_io::WOULD_BLOCK) {
            fail();
            return -1;
        }
        sent = std::max(n, 0);
        lastProgress_ = Clock::now();  // the wait for the socket begins
    }
    const size_t rest = static_cast<size_t>(length - sent);
    if (waitingLocked() + rest > limitBytes_) {
        fail();  // the peer is too far behind to catch up
        return -1;
    }
    if (start_ > 0 && start_ >= bytes_.size() / 2) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    bytes_.insert(bytes_.end(), data + sent, data + length);
    if (!writer_.joinable()) {
        try {
            writer_ = std::thread([this] { writeWaiting(); });
        } catch (const std::system_error&) {
            fail();  // nobody could send these bytes
            return -1;
        }
    } else {
        changed_.notify_one();
    }
    return length;
}

void SendQueue::finish() {
    {
        std::scoped_lock lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_one();
    if (writer_.joinable()) {
        writer_.join();
    }
}

void SendQueue::stop() {
    {
        std::scoped_lock lock(mutex_);
        finishing_ = true;
        if (waitingLocked() > 0) {
            fail();
        }
    }
    changed_.notify_one();
    if (writer_.joinable()) {
        writer_.join();
    }
}

void SendQueue::endStream(Clock::time_point deadline) {
    {
        std::scoped_lock lock(mutex_);
        finishing_ = true;
        if (failed_ || endingStream_) {
            return;
        }
        endingStream_ = true;
        endBy_ = deadline;
        if (waitingLocked() == 0) {
            socket_io::shutdownSend(socket_);
        }
    }
    changed_.notify_one();  // a writer sends what waits, then shuts the sending side
}

size_t SendQueue::waiting() const {
    std::scoped_lock lock(mutex_);
    return waitingLocked();
}

void SendQueue::fail() {
    failed_ = true;
    bytes_.clear();
    bytes_.shrink_to_fit();
    start_ = 0;
    // What the kernel still holds for the peer is dropped too: the peer sees a reset as soon as
    // it reads again. A graceful close would wait behind those bytes, possibly for good.
    socket_io::discardUnsentOnClose(socket_);
    socket_io::shutdownBoth(socket_);  // the connection's own receive now fails
    changed_.notify_one();
}

void SendQueue::writeWaiting() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return failed_ || finishing_ || waitingLocked() > 0; });
        if (failed_) {
            return;
        }
        if (waitingLocked() == 0) {  // finished with nothing left to send
            if (endingStream_) {
                socket_io::shutdownSend(socket_);
            }
            return;
        }
        auto left = limitTime_ - (Clock::now() - lastProgress_);
        if (endingStream_) {
            left = std::min(left, endBy_ - Clock::now());
        }
        if (left <= Clock::duration::zero()) {
            fail();  // no progress for the whole limit
            return;
        }
        const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        lock.unlock();
        const auto ready = socket_io::waitWritable(
            socket_, static_cast<int>(std::min<long long>(leftMs, INT_MAX)));
        lock.lock();
        if (failed_) {
            return;
        }
        if (ready == socket_io::WaitResult::failed) {
            fail();
            return;
        }
        if (ready == socket_io::WaitResult::ready) {
            sendWaiting();
        }
    }
}

// Sends what waits until the socket takes no more, with mutex_ held: the send never waits,
// and holding the lock keeps a concurrent send() from overtaking these bytes.
void SendQueue::sendWaiting() {
    while (waitingLocked() > 0) {
        const size_t chunk = std::min<size_t>(waitingLocked(), INT_MAX);
        const int n = socket_io::sendSome(socket_, bytes_.data() + start_, static_cast<int>(chunk));
        if (n == socket_io::WOULD_BLOCK) {
            return;
        }
        if (n <= 0) {
            fail();
            return;
        }
        start_ += static_cast<size_t>(n);
        lastProgress_ = Clock::now();
    }
    if (bytes_.capacity() > KEEP_CAPACITY) {
        bytes_ = {};  // a backlog was caught up: give its memory back
    }
    bytes_.clear();
    start_ = 0;
}
