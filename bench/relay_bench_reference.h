// Yardsticks that the relay benchmark measures beside the real server, in the same process:
// relays of fixed 9-byte messages and an echo peer for whole pictures.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "net/lorvix.h"
#include "relay_bench_support.h"

namespace relay_bench {

// Accepts `connections` clients on 127.0.0.1, sends each its slot number (one byte, in the
// order of arrival) and then relays: whatever has arrived on a connection is read in one
// receive and, for every whole 9-byte message, the slot is stamped into the top two bits of the
// first byte and the message is sent to every connection, the sender included. No log, no time
// limit, in three shapes:
//   trivialThreads: one thread per connection, like the server, each message sent on its own
//                   and no lock (sends of 9 bytes into sockets far from full are never split,
//                   so messages of different threads do not interleave);
//   trivialEpoll:   one thread serving every connection from an epoll loop, each message sent
//                   on its own;
//   batching:       one thread per connection and one lock over the connection list; all whole
//                   messages of one receive go out in one send per connection, under the lock,
//                   so that every connection sees one order.
class ReferenceRelay {
  public:
    enum class Shape { trivialThreads, trivialEpoll, batching };

    ReferenceRelay(int connections, Shape shape);
    // Shuts every connection down and joins the threads.
    ~ReferenceRelay();
    ReferenceRelay(const ReferenceRelay&) = delete;
    ReferenceRelay& operator=(const ReferenceRelay&) = delete;

    uint16_t port() const { return port_; }

  private:
    // Bytes of one connection that do not yet make a whole message; one receive takes in as
    // much as the server's read-ahead does.
    struct Pending {
        uint8_t bytes[Lorpeer::READ_AHEAD];
        size_t held = 0;
    };

    void acceptAll(int connections, Shape shape);
    void relayOne(int slot, Shape shape);
    void relayAll();
    // One receive on `slot` and the relay of every whole message; false once it has closed.
    bool relayArrived(int slot, Pending& pending, Shape shape);

    uint16_t port_ = 0;
    std::mutex listMutex_;  // batching: held across the sends of one batch
    Socket listener_;
    std::vector<Socket> clients_;  // filled by the accept thread before any relay thread starts
    std::thread acceptThread_;
    std::vector<std::thread> relayThreads_;  // started by the accept thread, joined after it
};

// Accepts one client and sends back every block of `blockSize` bytes once it has all of it,
// until the client closes: the store-and-forward of a picture, without the protocol.
class EchoPeer {
  public:
    explicit EchoPeer(size_t blockSize);
    // Joins the thread, which ends once the client has closed (close it first) or has not
    // connected at all.
    ~EchoPeer();
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;

    uint16_t port() const { return port_; }

  private:
    void serve(size_t blockSize);

    uint16_t port_ = 0;
    Socket listener_;
    std::thread thread_;
};

}  // namespace relay_bench
