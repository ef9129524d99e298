// Yardsticks that the relay benchmark measures beside the real server, in the same process:
// a trivial relay of fixed 9-byte messages and an echo peer for whole pictures.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "net/lorvix.h"
#include "relay_bench_wire.h"

namespace relay_bench {

// Accepts `connections` clients on 127.0.0.1, sends each its slot number (one byte, in the
// order of arrival) and then relays: whatever has arrived on a connection is read in one
// receive and, for every whole 9-byte message, the slot is stamped into the top two bits of the
// first byte and the 9 bytes are sent to every connection, the sender included. No lock, no
// log, no time limit: the least a relay of this protocol has to do, in two shapes:
//   perConnection: one thread per connection, like the server (sends of 9 bytes into sockets
//                  far from full are never split, so messages of different threads do not
//                  interleave);
//   singleThread:  one thread serving every connection from an epoll loop.
class TrivialRelay {
  public:
    enum class Threads { perConnection, singleThread };

    TrivialRelay(int connections, Threads threads);
    // Shuts every connection down and joins the threads.
    ~TrivialRelay();
    TrivialRelay(const TrivialRelay&) = delete;
    TrivialRelay& operator=(const TrivialRelay&) = delete;

    uint16_t port() const { return port_; }

  private:
    // Bytes of one connection that do not yet make a whole message; one receive takes in as
    // much as the server's read-ahead does.
    struct Pending {
        uint8_t bytes[Lorpeer::READ_AHEAD];
        size_t held = 0;
    };

    void acceptAll(int connections, Threads threads);
    void relayOne(int slot);
    void relayAll();
    // One receive on `slot` and the relay of every whole message; false once it has closed.
    bool relayArrived(int slot, Pending& pending);

    uint16_t port_ = 0;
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
