// Lorvix, the program's TCP server layer: one IPv4 listener, an accept thread, one thread per
// connection, the list of live connections, broadcast, exact-length receive with a time limit.
// An application derives from Lorvix and overrides Serve, OnConnect and OnClose.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <span>
#include <thread>

#include "net/send_queue.h"
#include "net/socket_io.h"

class Lorvix;

// Error codes of tcpRecv.
inline constexpr int32_t TCP_OK = 0;
inline constexpr int32_t TCP_ERROR = -1;    // socket error in the wait or the receive
inline constexpr int32_t TCP_TIMEOUT = -2;  // no data within the limit
inline constexpr int32_t TCP_CLOSED = -3;   // the client closed the connection

// Time limits of tcpRecv, in seconds for each wait for more data.
inline constexpr int32_t TCP_ONE_RECEIVE = -1;  // one plain receive, no wait, no zero-fill
inline constexpr int32_t TCP_NO_LIMIT = 0;

// A connection whose socket takes none of its waiting bytes for this long is shut down.
inline constexpr int TCP_SEND_LIMIT_SECONDS = 30;
// ... and so is one with more than this many bytes waiting: far beyond what a reading client
// falls behind by, several whole pictures included.
inline constexpr size_t TCP_SEND_QUEUE_LIMIT = 4 * 1024 * 1024;
// A peer whose network has vanished is found within about this long, idle or not.
inline constexpr int TCP_DEAD_PEER_SECONDS = 120;

// At an orderly stop, how long connections are given to take their last bytes and close
// their end before the server closes them regardless.
inline constexpr int TCP_CLOSE_LIMIT_MS = 1000;

// One accepted client. Created by the accept thread, destroyed by its own connection thread
// when it leaves the server's list.
class Lorpeer {
  public:
    Lorpeer(socket_io::Handle socket, uint32_t address, uint16_t port, Lorvix* owner, void* data);
    virtual ~Lorpeer();  // closes sock
    Lorpeer(const Lorpeer&) = delete;
    Lorpeer& operator=(const Lorpeer&) = delete;

    socket_io::Handle sock;
    uint32_t peerAddr;  // network byte order
    uint16_t peerPort;  // host byte order
    std::mutex mutex;   // held for the whole of a timed receive on this connection
    Lorvix* server;
    Lorpeer* next = nullptr;  // guarded by server->listMutex
    void* userData;

    // What tcpSend hands over; it has a lock of its own, innermost of all.
    SendQueue sendQueue;

    // Bytes received ahead of what tcpRecv has handed out; only the connection's own thread
    // reads them, under `mutex`.
    static constexpr int READ_AHEAD = 4096;
    uint8_t readAhead[READ_AHEAD];
    int readStart = 0;
    int readEnd = 0;
};

class Lorvix {
  public:
    Lorvix();
    // Stops the server (tcpShutdown) if it still runs, then closes the listening socket.
    virtual ~Lorvix();
    Lorvix(const Lorvix&) = delete;
    Lorvix& operator=(const Lorvix&) = delete;

    // The per-connection protocol; runs on the connection's thread. Returning ends the connection.
    virtual void Serve(Lorvix& server, Lorpeer& peer);
    // Run with listMutex held: they may take only a leaf lock (see the lock order in
    // net/board_locks.h).
    virtual bool OnConnect(Lorpeer& peer);
    virtual void OnClose(Lorpeer& peer);

    // 0 = started; 1 = the socket library did not start; 2 = wrong version.
    static int Startup();
    static void Cleanup();

    // Listens on `port` of every local IPv4 address and starts the accept thread.
    // 0 = listening; -1 = no socket; -2 = bind failed; -3 = listen failed;
    // -4 = the accept thread could not start; -5 = already listening.
    int tcpMake(uint16_t port, void* userData);

    int32_t tcpCount();
    // Hands the data to every connection but `excluded` (none: all), newest first, holding
    // listMutex throughout: every connection gets broadcasts in one order. Never waits for a
    // peer (see tcpSend). Returns the number of connections the data was handed to, or -1
    // without handing anything over once the server is stopping (tcpShutdown): every broadcast
    // that was handed over reaches every connection whole.
    int32_t tcpBroadcast(const uint8_t* data, int32_t length, Lorpeer* excluded);
    // Hands the whole buffer to the connection, behind everything handed to it before: sent
    // at once when the socket takes it, otherwise queued and sent as the socket drains, so the
    // caller never waits for the peer. Returns `length`, or -1 when the connection has failed:
    // a socket error, more than sendQueueLimit bytes waiting, or sendLimitSeconds without
    // progress. A failed connection is shut down, so its own thread's next receive fails.
    static int tcpSend(Lorpeer& peer, const uint8_t* data, int32_t length);
    // Receives exactly `size` bytes (see the TCP_ codes and limits above). Returns the bytes
    // stored; the first `size` bytes of `buffer` are zero beyond them (except for
    // TCP_ONE_RECEIVE, which performs one receive and returns its result). A `size` of 0
    // returns 0 at once, whatever the limit.
    static int32_t tcpRecv(Lorpeer& peer, uint8_t* buffer, int32_t size, int32_t limitSeconds,
                           int32_t* error = nullptr);
    // The bytes that have arrived on `peer` and that no receive has handed out yet, without
    // waiting for more. Valid until the next receive or tcpTake; the connection's own thread
    // only.
    static std::span<const uint8_t> tcpArrived(Lorpeer& peer);
    // Hands out the first `count` bytes of tcpArrived (at most all of them) as received.
    static void tcpTake(Lorpeer& peer, int32_t count);

    // Orderly stop: no more accepts and the listening socket closed; broadcasts end, and every
    // connection's sending side is shut down once the bytes queued for it have gone out (or
    // TCP_CLOSE_LIMIT_MS has passed), so its client receives all it was sent and then the end
    // of the stream. A connection whose thread ends from then on discards what its
    // client still sends until the client closes, for up to TCP_CLOSE_LIMIT_MS from the stop,
    // and only then is closed; after that limit the remaining connections are shut down
    // entirely. Waits up to `limitMs` (-1: without limit) for the accept and connection
    // threads. Returns false when some thread is still running after that (the server must
    // then not be destroyed).
    bool tcpShutdown(int limitMs);

    // Limits of every connection's sends (see tcpSend) and of a dead peer; each connection
    // takes them when it is accepted.
    size_t sendQueueLimit = TCP_SEND_QUEUE_LIMIT;
    int sendLimitSeconds = TCP_SEND_LIMIT_SECONDS;
    int deadPeerSeconds = TCP_DEAD_PEER_SECONDS;

    socket_io::Handle sock = socket_io::INVALID_HANDLE;  // the listening socket
    uint16_t localPort = 0;
    void* userData = nullptr;
    std::mutex listMutex;      // guards peers and peerCount; lock order in net/board_locks.h
    Lorpeer* peers = nullptr;  // newest first
    int32_t peerCount = 0;

  private:
    void acceptLoop();
    struct Connection;
    bool startConnectionThread(Lorpeer* peer);
    void connectionThread(std::list<Connection>::iterator entry);
    void runConnection(Lorpeer* peer);
    bool addPeer(Lorpeer& peer);
    void removePeer(Lorpeer& peer);
    void joinFinishedConnections();

    struct Connection {
        std::thread thread;
        Lorpeer* peer = nullptr;  // none while the thread is the spare
        bool running = false;
        bool finished = false;
    };
    std::thread acceptThread;
    std::mutex threadsMutex;                 // guards connections; innermost, taken alone
    std::condition_variable threadsChanged;  // a connection thread started or finished
    std::list<Connection> connections;
    // A connection thread started ahead of need: the next accepted client is handed to it, so
    // that no thread start lies on a client's path.
    Connection* spare = nullptr;
    std::condition_variable peerAssigned;
    bool threadsStopping = false;
    // Written under listMutex; read without it by tcpSend, which may run under it.
    std::atomic<bool> stopping{false};
    std::chrono::steady_clock::time_point closeDeadline;  // guarded by listMutex; set by the stop
};
