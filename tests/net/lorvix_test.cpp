// Lorvix over real loopback connections: timed receive and its read-ahead, sends that never
// wait for the peer and their limits, broadcast, the connection list and count, listening,
// refused connections, dead peers and shutdown.
#include "net/lorvix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client_sockets.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long any wait for bytes or a state may take before the test gives up.
constexpr auto WAIT_LIMIT = 5s;

bool eventually(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + WAIT_LIMIT;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::string text(const uint8_t* bytes, size_t count) {
    return std::string(reinterpret_cast<const char*>(bytes), count);
}

// A port nobody listens on right now (the kernel's choice of an ephemeral one).
uint16_t unusedPort() {
    const uint16_t port = loopback::unusedPort();
    if (port == 0) {
        throw std::runtime_error("no ephemeral port");
    }
    return port;
}

// A loopback client socket, the other end of one connection.
class Client {
  public:
    Client() : Client(loopback::openSocket()) {}
    // Takes over a socket made elsewhere.
    explicit Client(loopback::Socket socket) : fd(socket) {
        if (fd == loopback::NO_SOCKET) {
            throw std::runtime_error("no client socket");
        }
    }
    explicit Client(uint16_t port) : Client() {
        if (!tryConnect(port)) {
            throw std::runtime_error("cannot connect to port " + std::to_string(port));
        }
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool tryConnect(uint16_t port) { return loopback::connectTo(fd, port); }

    uint16_t localPort() const { return loopback::localPort(fd); }

    void send(const std::string& bytes) const {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const long n = loopback::sendSome(fd, bytes.data() + sent, bytes.size() - sent);
            if (n <= 0) {
                throw std::runtime_error("client send failed");
            }
            sent += static_cast<size_t>(n);
        }
    }

    // Waits for `count` bytes; returns what arrived before the deadline or the end of stream.
    std::string receive(size_t count) const {
        std::string bytes;
        const auto deadline = Clock::now() + WAIT_LIMIT;
        while (bytes.size() < count && waitReadable(deadline)) {
            char chunk[4096];
            const long n =
                loopback::receiveSome(fd, chunk, std::min(sizeof chunk, count - bytes.size()));
            if (n <= 0) {
                break;
            }
            bytes.append(chunk, static_cast<size_t>(n));
        }
        return bytes;
    }

    // True when the server closes the connection before the deadline (and sends nothing first).
    bool seesClose() const {
        char byte = 0;
        return waitReadable(Clock::now() + WAIT_LIMIT) && loopback::receiveSome(fd, &byte, 1) <= 0;
    }

    // The server's next receive after what was sent sees the end of the stream, not a wait.
    void finishSending() const { loopback::shutdownSending(fd); }

    void close() {
        if (fd != loopback::NO_SOCKET) {
            loopback::closeSocket(fd);
            fd = loopback::NO_SOCKET;
        }
    }

    loopback::Socket fd;

  private:
    bool waitReadable(Clock::time_point deadline) const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return loopback::waitReadable(fd, static_cast<int>(left.count()));
    }
};

// A server that records its hooks. By default Serve hands the connection to the test and
// holds it open until release(); a test may give a serve function instead.
class RecordingServer : public Lorvix {
  public:
    ~RecordingServer() override {
        release();
        // Connection threads call our hooks: they must end while this object is whole.
        tcpShutdown(-1);
    }

    // Listens on some free port and returns it; another process may take the port between
    // our look-up and the bind, so a few are tried.
    uint16_t listenOnFreePort(void* data = nullptr) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const uint16_t port = unusedPort();
            const int result = tcpMake(port, data);
            if (result == 0) {
                return port;
            }
            if (result != -2) {
                break;
            }
        }
        throw std::runtime_error("tcpMake found no free port");
    }

    void Serve(Lorvix&, Lorpeer& peer) override {
        {
            std::scoped_lock lock(eventsMutex);
            served.emplace_back(peer.peerPort, &peer);
        }
        events.notify_all();
        if (serveFunction) {
            serveFunction(peer);
        } else {
            std::unique_lock lock(eventsMutex);
            events.wait(lock, [this] { return released; });
        }
        {
            std::scoped_lock lock(eventsMutex);
            ++servesFinished;
        }
        events.notify_all();
    }

    bool OnConnect(Lorpeer& peer) override {
        {
            std::scoped_lock lock(eventsMutex);
            connected.push_back(peer.peerPort);
        }
        events.notify_all();
        return admit;
    }

    void OnClose(Lorpeer& peer) override {
        {
            std::scoped_lock lock(eventsMutex);
            closed.push_back(peer.peerPort);
        }
        events.notify_all();
    }

    // The connection of `client`, once its Serve has started. Valid until that Serve returns.
    Lorpeer& peerOf(const Client& client) {
        const uint16_t port = client.localPort();
        Lorpeer* found = nullptr;
        waitFor([&] {
            for (const auto& [peerPort, peer] : served) {
                if (peerPort == port) {
                    found = peer;
                }
            }
            return found != nullptr;
        });
        if (found == nullptr) {
            throw std::runtime_error("no connection served for client port " +
                                     std::to_string(port));
        }
        return *found;
    }

    void release() {
        {
            std::scoped_lock lock(eventsMutex);
            released = true;
        }
        events.notify_all();
    }

    // Checks `condition` with eventsMutex held. The hooks take eventsMutex under listMutex, so
    // `condition` must not call into Lorvix.
    bool waitFor(const std::function<bool()>& condition) {
        std::unique_lock lock(eventsMutex);
        return events.wait_for(lock, WAIT_LIMIT, condition);
    }

    template <typename T>
    T snapshot(const T& field) {
        std::scoped_lock lock(eventsMutex);
        return field;
    }

    bool admit = true;                            // what OnConnect answers
    std::function<void(Lorpeer&)> serveFunction;  // set before the first connection

    std::mutex eventsMutex;
    std::condition_variable events;
    std::vector<std::pair<uint16_t, Lorpeer*>> served;  // client port, connection
    std::vector<uint16_t> connected;                    // client ports in OnConnect order
    std::vector<uint16_t> closed;
    std::vector<int32_t> receiveCodes;  // for serve functions to report through
    int servesFinished = 0;
    bool released = false;
};

// Serve for tests that end connections from the client side.
void readUntilClosed(Lorpeer& peer) {
    uint8_t byte = 0;
    int32_t code = TCP_OK;
    while (code == TCP_OK) {
        Lorvix::tcpRecv(peer, &byte, 1, TCP_NO_LIMIT, &code);
    }
}

class LorvixTest : public ::testing::Test {
  protected:
    void startListening(void* data = nullptr) { port = server.listenOnFreePort(data); }

    RecordingServer server;
    uint16_t port = 0;
};

// --- tcpRecv -------------------------------------------------------------------------------

TEST_F(LorvixTest, ZeroSizeReceiveReturnsAtOnceWithCodeZero) {
    startListening();
    Client client(port);
    Lorpeer& peer = server.peerOf(client);
    for (const int32_t limit : {TCP_NO_LIMIT, 1, TCP_ONE_RECEIVE}) {
        uint8_t buffer[1] = {0xAA};
        int32_t code = 99;
        EXPECT_EQ(Lorvix::tcpRecv(peer, buffer, 0, limit, &code), 0) << "limit " << limit;
        EXPECT_EQ(code, TCP_OK) << "limit " << limit;
    }
}

TEST_F(LorvixTest, ClientClosingEarlyGivesWhatCameAndZeroesTheRest) {
    startListening();
    Client client(port);
    Lorpeer& peer = server.peerOf(client);
    client.send("abc");
    client.close();

    uint8_t buffer[9];
    std::memset(buffer, 0xAA, sizeof buffer);
    int32_t code = 99;
    EXPECT_EQ(Lorvix::tcpRecv(peer, buffer, 9, 5, &code), 3);
    EXPECT_EQ(code, TCP_CLOSED);
    EXPECT_EQ(text(buffer, 9), std::string("abc\0\0\0\0\0\0", 9));
}

TEST_F(LorvixTest, SilentClientTimesOutAfterTheLimit) {
    startListening();
    Client client(port);
    Lorpeer& peer = server.peerOf(client);

    uint8_t buffer[4];
    std::memset(buffer, 0xAA, sizeof buffer);
    int32_t code = 99;
    const auto start = Clock::now();
    EXPECT_EQ(Lorvix::tcpRecv(peer, buffer, 4, 1, &code), 0);
    const auto waited = Clock::now() - start;
    EXPECT_EQ(code, TCP_TIMEOUT);
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, WAIT_LIMIT);
    EXPECT_EQ(text(buffer, 4), std::string(4, '\0'));
}

TEST_F(LorvixTest, EachWaitGetsTheWholeLimit) {
    startListening();
    Client client(port);
    Lorpeer& peer = server.peerOf(client);
    // Four bytes a second apart take three seconds in all, longer than the 2-second limit.
    std::thread slowSender([&client] {
        for (const char* byte : {"w", "x", "y", "z"}) {
            if (*byte != 'w') {
                std::this_thread::sleep_for(1s);
            }
            client.send(byte);
        }
    });

    uint8_t buffer[4] = {};
    int32_t code = 99;
    EXPECT_EQ(Lorvix::tcpRecv(peer, buffer, 4, 2, &code), 4);
    slowSender.join();
    EXPECT_EQ(code, TCP_OK);
    EXPECT_EQ(text(buffer, 4), "wxyz");
}

TEST_F(LorvixTest, OneReceiveReturnsWhatOneReceiveBringsAndLeavesTheBuffer) {
    startListening();
    Client client(port);
    Lorpeer& peer = server.peerOf(client);
    client.send("xyz");

    uint8_t buffer[9];
    std::memset(buffer, 0xAA, sizeof buffer);
    int32_t code = 99;
    const int32_t n = Lorvix::tcpRecv(peer, buffer, 9, TCP_ONE_RECEIVE, &code);
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 3);
    EXPECT_EQ(code, TCP_OK);
    EXPECT_EQ(text(buffer, static_cast<size_t>(n)),
              std::string("xyz").substr(0, static_cast<size_t>(n)));
    EXPECT_EQ(buffer[8], 0xAA);
}

TEST_F(LorvixTest, NoLimitWaitsForLateData) {
    startListening();
    Client client(port);
    Lorpeer& peer = server.peerOf(client);
    std::thread lateSender([&client] {
        std::this_thread::sleep_for(1500ms);
        client.send("late");
    });

    uint8_t buffer[4] = {};
    int32_t code = 99;
    EXPECT_EQ(Lorvix::tcpRecv(peer, buffer, 4, TCP_NO_LIMIT, &code), 4);
    lateSender.join();
    EXPECT_EQ(code, TCP_OK);
    EXPECT_EQ(text(buffer, 4), "late");
}

TEST_F(LorvixTest, MessagesOfOneBurstGoToSuccessiveReceives) {
    startListening();
    Client client(port);
    Lorpeer& peer = server.peerOf(client);
    client.send("\1ABCD\2EF\3");
    client.finishSending();

    uint8_t buffer[8] = {};
    int32_t code = 99;
    EXPECT_EQ(Lorvix::tcpRecv(peer, buffer, 1, TCP_NO_LIMIT, &code), 1);
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(Lorvix::tcpRecv(peer, buffer, 4, 5, &code), 4);
    EXPECT_EQ(text(buffer, 4), "ABCD");
    EXPECT_EQ(Lorvix::tcpRecv(peer, buffer, 1, TCP_ONE_RECEIVE, &code), 1);
    EXPECT_EQ(buffer[0], 0x02);
    EXPECT_EQ(Lorvix::tcpRecv(peer, buffer, 2, 5, &code), 2);
    EXPECT_EQ(text(buffer, 2), "EF");
    EXPECT_EQ(Lorvix::tcpRecv(peer, buffer, 1, 5, &code), 1);
    EXPECT_EQ(buffer[0], 0x03);
    EXPECT_EQ(code, TCP_OK);
}

TEST_F(LorvixTest, LargeReceiveAfterSmallOnesGetsEveryByteInOrder) {
    startListening();
    Client client(port);
    Lorpeer& peer = server.peerOf(client);
    std::string picture(125000, '\0');
    for (size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<char>(i % 251);  // does not repeat at any power of two
    }
    std::thread sender([&] {
        client.send("0\1\2" + picture + "tail");
        client.finishSending();
    });

    std::vector<uint8_t> buffer(picture.size());
    int32_t code = 99;
    EXPECT_EQ(Lorvix::tcpRecv(peer, buffer.data(), 1, TCP_NO_LIMIT, &code), 1);
    EXPECT_EQ(buffer[0], '0');
    EXPECT_EQ(Lorvix::tcpRecv(peer, buffer.data(), 2, 5, &code), 2);
    EXPECT_EQ(text(buffer.data(), 2), "\1\2");
    EXPECT_EQ(Lorvix::tcpRecv(peer, buffer.data(), 125000, 5, &code), 125000);
    EXPECT_EQ(code, TCP_OK);
    EXPECT_TRUE(text(buffer.data(), buffer.size()) == picture) << "picture bytes differ";
    EXPECT_EQ(Lorvix::tcpRecv(peer, buffer.data(), 4, 5, &code), 4);
    EXPECT_EQ(text(buffer.data(), 4), "tail");
    sender.join();
}

TEST_F(LorvixTest, ArrivedBytesAreSeenAndTakenWithoutWaiting) {
    startListening();
    Client client(port);
    Lorpeer& peer = server.peerOf(client);
    EXPECT_TRUE(Lorvix::tcpArrived(peer).empty());  // nothing came: returns at once

    client.send("\1ABCD\2EF");
    client.finishSending();
    uint8_t byte = 0;
    ASSERT_EQ(Lorvix::tcpRecv(peer, &byte, 1, TCP_NO_LIMIT), 1);
    const auto arrivedText = [&peer] {
        const auto arrived = Lorvix::tcpArrived(peer);
        return text(arrived.data(), arrived.size());
    };
    // On loopback the whole burst is in the socket before the first receive.
    EXPECT_EQ(arrivedText(), "ABCD\2EF");
    Lorvix::tcpTake(peer, 4);
    EXPECT_EQ(arrivedText(), "\2EF");
    ASSERT_EQ(Lorvix::tcpRecv(peer, &byte, 1, 5), 1);
    EXPECT_EQ(byte, 0x02);
    Lorvix::tcpTake(peer, 100);  // more than there is: takes what there is
    EXPECT_EQ(arrivedText(), "");
    int32_t code = 99;
    EXPECT_EQ(Lorvix::tcpRecv(peer, &byte, 1, 5, &code), 0);
    EXPECT_EQ(code, TCP_CLOSED);
}

// --- sends ------------------------------------------------------------------------------------

// Bytes numbered so that a loss, repeat or reordering anywhere shows.
std::string numberedBytes(size_t from, size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>((from + i) % 251);
    }
    return bytes;
}

// A client socket that takes in little: the kernel holds few bytes for it.
void shrinkReceiveBuffer(Client& client) {
    loopback::shrinkReceiveBuffer(client.fd, 4096);
}

// Sends numbered bytes to `peer` in pieces of `pieceSize` from `sent` on, until some of them
// have to wait in its queue (the kernel's buffers in front are full), at most `most` bytes.
// Returns the new count of bytes sent; -1 if a send failed.
long long sendUntilBytesWait(Lorpeer& peer, size_t sent, size_t pieceSize, size_t most) {
    while (peer.sendQueue.waiting() == 0 && sent < most) {
        const std::string bytes = numberedBytes(sent, pieceSize);
        if (Lorvix::tcpSend(peer, reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<int32_t>(pieceSize)) != static_cast<int>(pieceSize)) {
            return -1;
        }
        sent += pieceSize;
    }
    return static_cast<long long>(sent);
}

TEST_F(LorvixTest, SendsToAPeerThatDoesNotReadReturnAtOnceAndArriveInOrder) {
    startListening();
    Client client;
    shrinkReceiveBuffer(client);
    ASSERT_TRUE(client.tryConnect(port));
    Lorpeer& peer = server.peerOf(client);

    // Once bytes wait, pieces of many sizes (one a whole picture) queue behind them.
    std::vector<size_t> sizes;
    for (size_t size = 1; size <= 40000; size = size * 3 + 1) {
        sizes.push_back(size);
    }
    sizes.push_back(125000);
    sizes.insert(sizes.end(), 30, 17);
    auto sending = std::async(std::launch::async, [&]() -> long long {
        const long long filled = sendUntilBytesWait(peer, 0, 64 * 1024, 64 * 1024 * 1024);
        if (filled < 0 || peer.sendQueue.waiting() == 0) {
            return -1;
        }
        size_t sent = static_cast<size_t>(filled);
        for (const size_t size : sizes) {
            const std::string bytes = numberedBytes(sent, size);
            if (Lorvix::tcpSend(peer, reinterpret_cast<const uint8_t*>(bytes.data()),
                                static_cast<int32_t>(size)) != static_cast<int>(size)) {
                return -1;
            }
            sent += size;
        }
        return static_cast<long long>(sent);
    });
    ASSERT_EQ(sending.wait_for(WAIT_LIMIT), std::future_status::ready)
        << "a send waited for the peer to read";
    const long long total = sending.get();
    ASSERT_GT(total, 0) << "a send failed, or no bytes ever had to wait";

    const std::string received = client.receive(static_cast<size_t>(total));
    ASSERT_EQ(received.size(), static_cast<size_t>(total));
    EXPECT_TRUE(received == numberedBytes(0, static_cast<size_t>(total)))
        << "bytes lost, repeated or reordered";
    EXPECT_TRUE(eventually([&] { return peer.sendQueue.waiting() == 0; }));
}

TEST_F(LorvixTest, PeerFallingBehindByMoreThanTheBoundIsShutDownAndTheOthersGoOn) {
    server.serveFunction = readUntilClosed;
    server.sendQueueLimit = 64 * 1024;
    startListening();
    Client stalled;
    shrinkReceiveBuffer(stalled);
    ASSERT_TRUE(stalled.tryConnect(port));
    Client reader(port);
    ASSERT_TRUE(eventually([&] { return server.tcpCount() == 2; }));

    // Broadcasts go on at full speed; the stalled peer's bytes pile up until they pass the
    // bound, with the kernel's buffers in front of it full.
    const std::string chunk = numberedBytes(0, 1024);
    const auto data = reinterpret_cast<const uint8_t*>(chunk.data());
    size_t broadcasts = 0;
    std::string readerGot;
    while (server.snapshot(server.closed).empty() && broadcasts < 64 * 1024) {
        ASSERT_EQ(server.tcpBroadcast(data, 1024, nullptr), server.tcpCount());
        ++broadcasts;
        readerGot += reader.receive(1024);
        ASSERT_EQ(readerGot.size(), broadcasts * 1024) << "the reader was held up";
    }
    ASSERT_TRUE(server.waitFor([&] { return server.closed.size() == 1; }));
    EXPECT_EQ(server.snapshot(server.closed), std::vector{stalled.localPort()});
    EXPECT_EQ(server.tcpCount(), 1);
    // Only the kernel's buffers (a few megabytes at most) and the bound piled up.
    EXPECT_LT(broadcasts, 16u * 1024);

    EXPECT_EQ(server.tcpBroadcast(data, 1024, nullptr), 1);
    EXPECT_EQ(reader.receive(1024), chunk);
}

TEST_F(LorvixTest, PeerThatTakesNothingForTheSendLimitIsShutDown) {
    server.serveFunction = readUntilClosed;
    server.sendLimitSeconds = 1;
    startListening();
    Client stalled;
    shrinkReceiveBuffer(stalled);
    ASSERT_TRUE(stalled.tryConnect(port));
    Lorpeer& peer = server.peerOf(stalled);

    // Far below the bound on waiting bytes: only the time limit can end the connection.
    ASSERT_GT(sendUntilBytesWait(peer, 0, 16 * 1024, 64 * 1024 * 1024), 0);
    const auto queued = Clock::now();
    ASSERT_TRUE(server.waitFor([&] { return server.closed.size() == 1; }));
    EXPECT_GE(Clock::now() - queued, 900ms);
}

TEST_F(LorvixTest, PeerWhoseNetworkVanishesIsDroppedIdleOrWithDataOnTheWay) {
    loopback::VanishingLink link;
    if (!link.usable) {
        GTEST_SKIP() << "needs root and the ip tool to make a network namespace with a veth pair";
    }
    server.serveFunction = readUntilClosed;
    server.deadPeerSeconds = 2;
    startListening();
    const loopback::Socket idleSocket = link.connectFromInside(port);
    const loopback::Socket busySocket = link.connectFromInside(port);
    ASSERT_TRUE(idleSocket != loopback::NO_SOCKET && busySocket != loopback::NO_SOCKET);
    const auto idle = std::make_unique<Client>(idleSocket);
    const auto busy = std::make_unique<Client>(busySocket);
    Lorpeer& busyPeer = server.peerOf(*busy);
    server.peerOf(*idle);

    ASSERT_TRUE(link.cut());
    const auto start = Clock::now();
    const std::string bytes = numberedBytes(0, 100);
    ASSERT_EQ(Lorvix::tcpSend(busyPeer, reinterpret_cast<const uint8_t*>(bytes.data()), 100), 100);
    // Without a limit on unacknowledged data the busy one would be retransmitted to for many
    // minutes; the idle one is found by keepalive probes.
    std::unique_lock lock(server.eventsMutex);
    EXPECT_TRUE(server.events.wait_for(lock, 30s, [&] { return server.closed.size() == 2; }))
        << server.closed.size() << " of 2 connections dropped";
    lock.unlock();
    EXPECT_LT(Clock::now() - start, 30s);
}

// --- the connection list, broadcast and count ------------------------------------------------

TEST_F(LorvixTest, BroadcastReachesEveryConnectionButTheExcludedOne) {
    startListening();
    Client a(port), b(port), c(port);
    server.peerOf(a);
    Lorpeer& peerB = server.peerOf(b);
    server.peerOf(c);

    const auto broadcast = [this](const std::string& bytes, Lorpeer* excluded) {
        return server.tcpBroadcast(reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<int32_t>(bytes.size()), excluded);
    };
    EXPECT_EQ(broadcast("ping", nullptr), 3);
    EXPECT_EQ(a.receive(4), "ping");
    EXPECT_EQ(b.receive(4), "ping");
    EXPECT_EQ(c.receive(4), "ping");

    EXPECT_EQ(broadcast("two", &peerB), 2);
    EXPECT_EQ(a.receive(3), "two");
    EXPECT_EQ(c.receive(3), "two");

    EXPECT_EQ(broadcast("three", nullptr), 3);
    EXPECT_EQ(b.receive(5), "three");  // nothing of the broadcast that excluded it came first
}

TEST_F(LorvixTest, BroadcastWithNoConnectionsReachesNobody) {
    const uint8_t byte = 0x2C;
    EXPECT_EQ(server.tcpBroadcast(&byte, 1, nullptr), 0);
    startListening();
    EXPECT_EQ(server.tcpBroadcast(&byte, 1, nullptr), 0);
}

TEST_F(LorvixTest, NewestConnectionHeadsTheList) {
    int memberSlots = 0;
    startListening(&memberSlots);
    Client first(port);
    Lorpeer& firstPeer = server.peerOf(first);
    Client second(port);
    Lorpeer& secondPeer = server.peerOf(second);

    {
        std::scoped_lock lock(server.listMutex);
        EXPECT_EQ(server.peers, &secondPeer);
        EXPECT_EQ(secondPeer.next, &firstPeer);
        EXPECT_EQ(firstPeer.next, nullptr);
    }
    EXPECT_EQ(server.snapshot(server.connected),
              (std::vector{first.localPort(), second.localPort()}));
    // 127.0.0.1 in network byte order: the bytes 127, 0, 0, 1 in memory.
    const uint8_t loopbackBytes[4] = {127, 0, 0, 1};
    uint32_t loopbackAddress = 0;
    std::memcpy(&loopbackAddress, loopbackBytes, sizeof loopbackAddress);
    for (const Lorpeer* peer : {&firstPeer, &secondPeer}) {
        EXPECT_EQ(peer->peerAddr, loopbackAddress);
        EXPECT_EQ(peer->userData, &memberSlots);
        EXPECT_EQ(peer->server, &server);
    }
}

TEST_F(LorvixTest, CountFollowsConnectsAndDisconnects) {
    server.serveFunction = readUntilClosed;
    startListening();
    EXPECT_EQ(server.tcpCount(), 0);

    Client a(port), b(port), c(port);
    EXPECT_TRUE(eventually([&] { return server.tcpCount() == 3; }));
    b.close();
    EXPECT_TRUE(eventually([&] { return server.tcpCount() == 2; }));
    a.close();
    c.close();
    EXPECT_TRUE(eventually([&] { return server.tcpCount() == 0; }));
    EXPECT_EQ(server.snapshot(server.closed).size(), 3u);
}

TEST_F(LorvixTest, RefusedConnectionIsClosedWithoutServe) {
    server.admit = false;
    startListening();
    Client client(port);

    EXPECT_TRUE(client.seesClose());
    EXPECT_TRUE(server.waitFor([this] { return server.closed.size() == 1; }));
    EXPECT_EQ(server.snapshot(server.connected), std::vector{client.localPort()});
    EXPECT_EQ(server.snapshot(server.closed), std::vector{client.localPort()});
    EXPECT_TRUE(server.snapshot(server.served).empty());
    EXPECT_EQ(server.tcpCount(), 0);
}

// --- listening --------------------------------------------------------------------------------

TEST_F(LorvixTest, SecondMakeFailsAndKeepsTheFirstListener) {
    int first = 0;
    int second = 0;
    startListening(&first);
    const socket_io::Handle listener = server.sock;
    const uint16_t otherPort = unusedPort();

    EXPECT_EQ(server.tcpMake(otherPort, &second), -5);
    EXPECT_EQ(server.sock, listener);
    EXPECT_EQ(server.userData, &first);
    EXPECT_FALSE(Client().tryConnect(otherPort));

    Client client(port);
    EXPECT_EQ(server.peerOf(client).userData, &first);
}

TEST_F(LorvixTest, PortInUseFailsBindAndLeavesNoListener) {
    startListening();
    RecordingServer rival;
    EXPECT_EQ(rival.tcpMake(port, nullptr), -2);
    EXPECT_EQ(rival.sock, socket_io::INVALID_HANDLE);

    // A plain listener without address reuse holds a port just as firmly.
    const uint16_t blockedPort = unusedPort();
    const loopback::Socket blocker = loopback::plainListener(blockedPort);
    ASSERT_NE(blocker, loopback::NO_SOCKET);
    EXPECT_EQ(rival.tcpMake(blockedPort, nullptr), -2);
    EXPECT_EQ(rival.sock, socket_io::INVALID_HANDLE);

    // Having failed, the server may try again.
    loopback::closeSocket(blocker);
    EXPECT_EQ(rival.tcpMake(blockedPort, nullptr), 0);
    Client client(blockedPort);
    rival.peerOf(client);
}

// Descriptors that run out for a moment (a flood of clients) must not end accepting for good.
TEST_F(LorvixTest, AcceptingOutlastsRunningOutOfDescriptors) {
    server.serveFunction = readUntilClosed;
    startListening();
    Client early;  // its socket exists before the limit

    if (!loopback::DescriptorShortage::possible()) {
        GTEST_SKIP() << "this platform has no descriptor limit to lower";
    }
    loopback::DescriptorShortage shortage;
    ASSERT_TRUE(shortage.start());
    const bool connected = early.tryConnect(port);
    // The scenario: for a while every accept fails for want of a descriptor.
    std::this_thread::sleep_for(300ms);
    shortage.end();
    ASSERT_TRUE(connected);

    EXPECT_TRUE(eventually([&] { return server.tcpCount() == 1; }));
    Client late(port);
    EXPECT_TRUE(eventually([&] { return server.tcpCount() == 2; }));
}

// --- failures and shutdown ------------------------------------------------------------------

TEST_F(LorvixTest, SendToAClosedConnectionFailsWithoutKillingTheProcess) {
    loopback::restoreBrokenPipeDefault();  // a raised SIGPIPE would end this test's process
    startListening();
    Client client(port);
    Lorpeer& peer = server.peerOf(client);
    client.close();
    uint8_t byte = 0;
    int32_t code = 99;
    EXPECT_EQ(Lorvix::tcpRecv(peer, &byte, 1, 5, &code), 0);
    EXPECT_EQ(code, TCP_CLOSED);

    // The first send may still be taken by our side; the client's reset fails the later ones.
    const std::string bytes(64, 'x');
    const auto data = reinterpret_cast<const uint8_t*>(bytes.data());
    EXPECT_TRUE(eventually([&] { return Lorvix::tcpSend(peer, data, 64) == -1; }));
    EXPECT_EQ(server.tcpBroadcast(data, 64, nullptr), 1);  // handed over, though it fails
}

TEST_F(LorvixTest, ShutdownWakesBlockedReceivesAndJoinsEveryThread) {
    server.serveFunction = [this](Lorpeer& peer) {
        uint8_t buffer[4];
        int32_t code = 99;
        Lorvix::tcpRecv(peer, buffer, 4, TCP_NO_LIMIT, &code);
        std::scoped_lock lock(server.eventsMutex);
        server.receiveCodes.push_back(code);
    };
    startListening();
    Client a(port), b(port), c(port);
    ASSERT_TRUE(server.waitFor([this] { return server.served.size() == 3; }));

    EXPECT_TRUE(server.tcpShutdown(10000));
    EXPECT_EQ(server.snapshot(server.receiveCodes), std::vector<int32_t>(3, TCP_CLOSED));
    EXPECT_EQ(server.snapshot(server.servesFinished), 3);
    EXPECT_EQ(server.snapshot(server.closed).size(), 3u);
    EXPECT_EQ(server.tcpCount(), 0);
    EXPECT_EQ(server.sock, socket_io::INVALID_HANDLE);
    for (const Client* client : {&a, &b, &c}) {
        EXPECT_TRUE(client->seesClose());
    }
    EXPECT_FALSE(Client().tryConnect(port));
}

TEST_F(LorvixTest, ShutdownReportsAConnectionThatDoesNotEnd) {
    startListening();
    Client client(port);
    server.peerOf(client);  // its Serve waits for release(), not for the socket

    EXPECT_FALSE(server.tcpShutdown(100));
    server.release();
    EXPECT_TRUE(server.tcpShutdown(10000));
    EXPECT_EQ(server.snapshot(server.servesFinished), 1);
}

}  // namespace
