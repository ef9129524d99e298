// The reference relays and the echo peer of the relay benchmark. A failure ends the thread that
// meets it; the benchmark's clients then see the connection close or time out.
#include "relay_bench_reference.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "server/command.h"
#include "server/protocol.h"

namespace relay_bench {

namespace {

constexpr int LINE_MESSAGE = 1 + 2 * POINT_SIZE;  // SET_LINE and its two points

}  // namespace

ReferenceRelay::ReferenceRelay(int connections, Shape shape) : listener_(listenLoopback(port_)) {
    acceptThread_ = std::thread([this, connections, shape] { acceptAll(connections, shape); });
}

ReferenceRelay::~ReferenceRelay() {
    listener_.shutdownBoth();  // ends an accept that is still waiting
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    for (Socket& client : clients_) {
        client.shutdownBoth();
    }
    for (std::thread& thread : relayThreads_) {
        thread.join();
    }
}

void ReferenceRelay::acceptAll(int connections, Shape shape) {
    try {
        for (int slot = 0; slot < connections; ++slot) {
            clients_.push_back(acceptClient(listener_));
            const uint8_t slotByte = static_cast<uint8_t>(slot);
            sendAll(clients_.back(), &slotByte, 1);
        }
    } catch (const BenchError&) {
        return;  // the benchmark gave up waiting; nothing is relayed
    }
    if (shape == Shape::trivialEpoll) {
        relayThreads_.emplace_back([this] { relayAll(); });
        return;
    }
    for (int slot = 0; slot < connections; ++slot) {
        relayThreads_.emplace_back([this, slot, shape] { relayOne(slot, shape); });
    }
}

void ReferenceRelay::relayOne(int slot, Shape shape) {
    Pending pending;
    while (relayArrived(slot, pending, shape)) {
    }
}

void ReferenceRelay::relayAll() {
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0) {
        return;
    }
    std::vector<Pending> pending(clients_.size());
    for (size_t slot = 0; slot < clients_.size(); ++slot) {
        epoll_event interest{};
        interest.events = EPOLLIN;
        interest.data.u32 = static_cast<uint32_t>(slot);
        ::epoll_ctl(poller, EPOLL_CTL_ADD, clients_[slot].fd(), &interest);
    }
    for (size_t open = clients_.size(); open > 0;) {
        epoll_event ready[8];
        const int count = ::epoll_wait(poller, ready, 8, -1);
        if (count < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < count; ++i) {
            const int slot = static_cast<int>(ready[i].data.u32);
            if (!relayArrived(slot, pending[static_cast<size_t>(slot)], Shape::trivialEpoll)) {
                ::epoll_ctl(poller, EPOLL_CTL_DEL, clients_[static_cast<size_t>(slot)].fd(),
                            nullptr);
                --open;
            }
        }
    }
    ::close(poller);
}

bool ReferenceRelay::relayArrived(int slot, Pending& pending, Shape shape) {
    const ssize_t n = ::recv(clients_[static_cast<size_t>(slot)].fd(), pending.bytes + pending.held,
                             sizeof pending.bytes - pending.held, 0);
    if (n <= 0) {
        return false;  // the client left, or the relay is shutting down
    }
    pending.held += static_cast<size_t>(n);
    size_t used = 0;
    for (; pending.held - used >= LINE_MESSAGE; used += LINE_MESSAGE) {
        uint8_t* message = pending.bytes + used;
        message[0] = static_cast<uint8_t>(message[0] | (slot << SLOT_SHIFT));
        if (shape == Shape::batching) {
            continue;  // sent below, all at once
        }
        for (const Socket& client : clients_) {
            ::send(client.fd(), message, LINE_MESSAGE, MSG_NOSIGNAL);
        }
    }
    if (shape == Shape::batching && used > 0) {
        std::scoped_lock lock(listMutex_);
        for (const Socket& client : clients_) {
            for (size_t sent = 0; sent < used;) {
                const ssize_t s =
                    ::send(client.fd(), pending.bytes + sent, used - sent, MSG_NOSIGNAL);
                if (s <= 0) {
                    break;  // that client has gone; the others still get the batch
                }
                sent += static_cast<size_t>(s);
            }
        }
    }
    std::memmove(pending.bytes, pending.bytes + used, pending.held - used);
    pending.held -= used;
    return true;
}

EchoPeer::EchoPeer(size_t blockSize) : listener_(listenLoopback(port_)) {
    thread_ = std::thread([this, blockSize] { serve(blockSize); });
}

EchoPeer::~EchoPeer() {
    listener_.shutdownBoth();  // ends an accept that is still waiting
    thread_.join();
}

void EchoPeer::serve(size_t blockSize) {
    try {
        const Socket client = acceptClient(listener_);
        std::vector<uint8_t> block(blockSize);
        for (;;) {
            readExact(client, block.data(), block.size(), Clock::now() + std::chrono::seconds(30));
            sendAll(client, block.data(), block.size());
        }
    } catch (const BenchError&) {
        return;  // the client closed, or the peer is shutting down
    }
}

}  // namespace relay_bench
