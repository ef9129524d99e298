// The listener, the connection threads and the connection list. Only this file takes
// listMutex, a connection's mutex and threadsMutex (send_queue.cpp takes its own lock).
#include "net/lorvix.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

namespace {

constexpr int LISTEN_BACKLOG = 10;

}  // namespace

Lorpeer::Lorpeer(socket_io::Handle socket, uint32_t address, uint16_t port, Lorvix* owner,
                 void* data)
    : sock(socket),
      peerAddr(address),
      peerPort(port),
      server(owner),
      userData(data),
      sendQueue(socket, owner->sendQueueLimit, owner->sendLimitSeconds) {}

Lorpeer::~Lorpeer() {
    sendQueue.stop();  // its writer uses the socket
    if (sock != socket_io::INVALID_HANDLE) {
        socket_io::closeSocket(sock);
    }
}

Lorvix::Lorvix() = default;

Lorvix::~Lorvix() {
    tcpShutdown(-1);
}

void Lorvix::Serve(Lorvix&, Lorpeer&) {}

bool Lorvix::OnConnect(Lorpeer&) {
    return true;
}

void Lorvix::OnClose(Lorpeer&) {}

int Lorvix::Startup() {
    return socket_io::startup();
}

void Lorvix::Cleanup() {
    socket_io::cleanup();
}

int Lorvix::tcpMake(uint16_t port, void* data) {
    if (sock != socket_io::INVALID_HANDLE) {
        return -5;
    }
    const socket_io::Handle listener = socket_io::openTcp();
    if (listener == socket_io::INVALID_HANDLE) {
        return -1;
    }
    socket_io::enableAddressReuse(listener);  // without it we still listen
    if (!socket_io::bindAny(listener, port)) {
        socket_io::closeSocket(listener);
        return -2;
    }
    if (!socket_io::listenOn(listener, LISTEN_BACKLOG)) {
        socket_io::closeSocket(listener);
        return -3;
    }
    {
        std::scoped_lock lock(listMutex);
        stopping = false;
    }
    {
        std::scoped_lock lock(threadsMutex);
        threadsStopping = false;
    }
    sock = listener;
    localPort = port;
    userData = data;
    // The first spare is running before the first client can arrive: once tcpMake returns,
    // every thread the server needs is up.
    if (startConnectionThread(nullptr)) {
        std::unique_lock lock(threadsMutex);
        threadsChanged.wait(lock, [this] { return spare == nullptr || spare->running; });
    }
    try {
        acceptThread = std::thread([this] { acceptLoop(); });
    } catch (const std::system_error&) {
        socket_io::closeSocket(sock);
        sock = socket_io::INVALID_HANDLE;
        return -4;
    }
    return 0;
}

void Lorvix::acceptLoop() {
    for (;;) {
        socket_io::Handle client = socket_io::INVALID_HANDLE;
        uint32_t address = 0;
        uint16_t port = 0;
        const auto result = socket_io::acceptClient(sock, client, address, port);
        if (result == socket_io::AcceptResult::retry) {
            continue;
        }
        if (result == socket_io::AcceptResult::failed) {
            return;  // the listening socket was shut down, or accepting is impossible
        }
        socket_io::configureConnection(client, deadPeerSeconds);
        auto* peer = new Lorpeer(client, address, port, this, userData);
        bool handed = false;
        {
            std::scoped_lock lock(threadsMutex);
            if (spare != nullptr) {
                spare->peer = peer;
                spare = nullptr;
                handed = true;
            }
        }
        if (handed) {
            peerAssigned.notify_all();
        } else if (!startConnectionThread(peer)) {
            delete peer;  // no thread, no service: the client is closed and the server goes on
        }
        joinFinishedConnections();
        startConnectionThread(nullptr);  // the spare for the next client
    }
}

// Starts a connection thread for `peer`, or, without one, the spare (unless there is one).
// False when no thread could be started.
bool Lorvix::startConnectionThread(Lorpeer* peer) {
    std::scoped_lock lock(threadsMutex);
    if (peer == nullptr && spare != nullptr) {
        return true;
    }
    connections.emplace_front();
    const auto entry = connections.begin();
    entry->peer = peer;
    try {
        entry->thread = std::thread([this, entry] { connectionThread(entry); });
    } catch (const std::system_error&) {
        connections.erase(entry);
        return false;
    }
    if (peer == nullptr) {
        spare = &*entry;
    }
    return true;
}

void Lorvix::connectionThread(std::list<Connection>::iterator entry) {
    Lorpeer* peer = nullptr;
    {
        std::unique_lock lock(threadsMutex);
        entry->running = true;
        threadsChanged.notify_all();
        peerAssigned.wait(lock, [&] { return entry->peer != nullptr || threadsStopping; });
        peer = entry->peer;
    }
    if (peer != nullptr) {
        runConnection(peer);
    }
    std::scoped_lock done(threadsMutex);
    entry->finished = true;
    threadsChanged.notify_all();
}

void Lorvix::runConnection(Lorpeer* peer) {
    try {
        if (addPeer(*peer)) {
            Serve(*this, *peer);
        }
    } catch (...) {
        // Nothing may leave a thread's entry; the connection just ends.
    }
    // Bytes still waiting go out before the socket closes; the connection takes no more.
    peer->sendQueue.finish();
    if (stopping) {
        // Closing with unread input would reset the connection, and the client would lose
        // what it was sent but has not read yet.
        std::chrono::steady_clock::time_point deadline;
        {
            std::scoped_lock lock(listMutex);
            deadline = closeDeadline;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        socket_io::discardUntilClosed(peer->sock,
                                      static_cast<int>(std::max<int64_t>(left.count(), 0)));
    }
    removePeer(*peer);
}

bool Lorvix::addPeer(Lorpeer& peer) {
    std::scoped_lock lock(listMutex);
    peer.next = peers;
    peers = &peer;
    ++peerCount;
    if (stopping) {
        socket_io::shutdownBoth(peer.sock);
    }
    return OnConnect(peer);
}

void Lorvix::removePeer(Lorpeer& peer) {
    std::scoped_lock lock(listMutex);
    for (Lorpeer** link = &peers; *link != nullptr; link = &(*link)->next) {
        if (*link == &peer) {
            *link = peer.next;
            OnClose(peer);
            delete &peer;
            --peerCount;
            return;
        }
    }
}

void Lorvix::joinFinishedConnections() {
    std::list<Connection> finished;
    {
        std::scoped_lock lock(threadsMutex);
        for (auto it = connections.begin(); it != connections.end();) {
            auto current = it++;
            if (current->finished) {
                finished.splice(finished.end(), connections, current);
            }
        }
    }
    for (auto& connection : finished) {
        connection.thread.join();
    }
}

bool Lorvix::tcpShutdown(int limitMs) {
    if (sock != socket_io::INVALID_HANDLE) {
        socket_io::shutdownBoth(sock);  // wakes the accept thread
    }
    if (acceptThread.joinable()) {
        acceptThread.join();
    }
    {
        std::scoped_lock lock(threadsMutex);
        threadsStopping = true;  // the spare ends without a client
        spare = nullptr;
    }
    peerAssigned.notify_all();
    if (sock != socket_io::INVALID_HANDLE) {
        socket_io::closeSocket(sock);
        sock = socket_io::INVALID_HANDLE;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto closeBy = start + std::chrono::milliseconds(TCP_CLOSE_LIMIT_MS);
    {
        // No broadcast is under way while listMutex is held, so each one is either handed
        // over whole ahead of the end of the stream or not at all. Bytes still queued go out
        // first, within the close limit.
        std::scoped_lock lock(listMutex);
        stopping = true;
        closeDeadline = closeBy;
        for (Lorpeer* p = peers; p != nullptr; p = p->next) {
            p->sendQueue.endStream(closeBy);
        }
    }
    const auto allFinished = [this] {
        return std::all_of(connections.begin(), connections.end(),
                           [](const Connection& c) { return c.finished; });
    };
    const auto giveUpAt = start + std::chrono::milliseconds(limitMs);
    {
        // Clients that see the end of the stream close their end, and their threads finish.
        std::unique_lock lock(threadsMutex);
        threadsChanged.wait_until(lock, limitMs < 0 ? closeBy : std::min(closeBy, giveUpAt),
                                  allFinished);
    }
    {
        // The rest are told now: a receive blocked on their threads returns at once.
        std::scoped_lock lock(listMutex);
        for (Lorpeer* p = peers; p != nullptr; p = p->next) {
            socket_io::shutdownBoth(p->sock);
        }
    }
    {
        std::unique_lock lock(threadsMutex);
        if (limitMs < 0) {
            threadsChanged.wait(lock, allFinished);
        } else {
            threadsChanged.wait_until(lock, giveUpAt, allFinished);
        }
    }
    joinFinishedConnections();
    std::scoped_lock lock(threadsMutex);
    return connections.empty();
}

int32_t Lorvix::tcpCount() {
    std::scoped_lock lock(listMutex);
    return peerCount;
}

int32_t Lorvix::tcpBroadcast(const uint8_t* data, int32_t length, Lorpeer* excluded) {
    // Held across the sends, by design: one order for all. A send never waits for its peer.
    std::scoped_lock lock(listMutex);
    if (stopping) {
        return -1;
    }
    int32_t count = 0;
    for (Lorpeer* p = peers; p != nullptr; p = p->next) {
        if (p != excluded) {
            tcpSend(*p, data, length);
            ++count;
        }
    }
    return count;
}

int Lorvix::tcpSend(Lorpeer& peer, const uint8_t* data, int32_t length) {
    return peer.sendQueue.send(data, length);
}

std::span<const uint8_t> Lorvix::tcpArrived(Lorpeer& peer) {
    std::scoped_lock lock(peer.mutex);
    return {peer.readAhead + peer.readStart, static_cast<size_t>(peer.readEnd - peer.readStart)};
}

void Lorvix::tcpTake(Lorpeer& peer, int32_t count) {
    std::scoped_lock lock(peer.mutex);
    peer.readStart += std::clamp(count, 0, peer.readEnd - peer.readStart);
}

int32_t Lorvix::tcpRecv(Lorpeer& peer, uint8_t* buffer, int32_t size, int32_t limitSeconds,
                        int32_t* error) {
    int32_t localCode = TCP_OK;
    int32_t& code = error != nullptr ? *error : localCode;
    code = TCP_OK;
    // Before any receive: a zero-length receive would wait for data it cannot take.
    if (size <= 0) {
        return 0;
    }
    std::scoped_lock lock(peer.mutex);

    if (limitSeconds == TCP_ONE_RECEIVE) {
        const int buffered = peer.readEnd - peer.readStart;
        if (buffered > 0) {
            const int n = std::min(buffered, size);
            std::memcpy(buffer, peer.readAhead + peer.readStart, n);
            peer.readStart += n;
            return n;
        }
        return socket_io::receiveSome(peer.sock, buffer, size, true);
    }

    int32_t received = std::min(peer.readEnd - peer.readStart, size);
    std::memcpy(buffer, peer.readAhead + peer.readStart, received);
    peer.readStart += received;

    // Small reads go through the read-ahead buffer, so a burst of short messages costs one
    // receive; large reads go straight into the caller's buffer.
    while (received < size) {
        const int32_t missing = size - received;
        const bool direct = missing >= Lorpeer::READ_AHEAD;
        uint8_t* target = direct ? buffer + received : peer.readAhead;
        const int capacity = direct ? missing : Lorpeer::READ_AHEAD;
        const bool block = limitSeconds == TCP_NO_LIMIT;
        int n = socket_io::receiveSome(peer.sock, target, capacity, block);
        if (n == socket_io::WOULD_BLOCK) {
            // Each wait gets the whole limit afresh.
            const auto ready = socket_io::waitReadable(peer.sock, limitSeconds);
            if (ready == socket_io::WaitResult::timedOut) {
                code = TCP_TIMEOUT;
                break;
            }
            if (ready == socket_io::WaitResult::failed) {
                code = TCP_ERROR;
                break;
            }
            continue;
        }
        if (n < 0) {
            code = TCP_ERROR;
            break;
        }
        if (n == 0) {
            code = TCP_CLOSED;
            break;
        }
        if (direct) {
            received += n;
        } else {
            const int used = std::min(n, missing);
            std::memcpy(buffer + received, peer.readAhead, used);
            received += used;
            peer.readStart = used;
            peer.readEnd = n;
        }
    }
    // Bytes that never came read as zero. Filling only them, and only now, spares a picture
    // receive a second pass over its 125000 bytes; nobody else sees the buffer meanwhile.
    std::memset(buffer + received, 0, size - received);
    return received;
}
