// The platform's socket and start-up services, behind one small interface. Only
// socket_posix.cpp (and its sibling for another platform) includes system socket headers;
// nothing above this file sees a system call.
#pragma once

#include <cstdint>
#include <string>

namespace socket_io {

using Handle = std::intptr_t;
inline constexpr Handle INVALID_HANDLE = -1;

// 0 = started; 1 = the library did not start; 2 = it started without the version we need.
int startup();
void cleanup();

Handle openTcp();
bool enableAddressReuse(Handle listener);
bool bindAny(Handle listener, uint16_t port);  // all local IPv4 addresses
bool listenOn(Handle listener, int backlog);

// retry: the failure was one client's, or resources ran out for now (after a short pause);
// failed: the listener cannot accept any more (it was shut down, or is broken).
enum class AcceptResult { accepted, retry, failed };
// addressNet is the client's IPv4 address in network byte order, port in host order.
AcceptResult acceptClient(Handle listener, Handle& client, uint32_t& addressNet, uint16_t& port);

// Options of an accepted connection: no delay for small messages, and a vanished peer found
// within about `deadPeerSeconds` whether the connection is idle (keepalive probes) or has data
// on the way (a limit on how long sent data may stay unacknowledged; where the platform has no
// such limit, the keepalive alone).
void configureConnection(Handle connection, int deadPeerSeconds);

enum class WaitResult { ready, timedOut, failed };
// Waits until `connection` is readable; limitSeconds 0 waits without limit.
WaitResult waitReadable(Handle connection, int limitSeconds);
// Waits at most `limitMs` milliseconds until a send on `connection` can take bytes. A connection
// that has failed or been shut down counts as ready: the send that follows reports it.
WaitResult waitWritable(Handle connection, int limitMs);

inline constexpr int WOULD_BLOCK = -2;
// One receive: bytes received, 0 when the peer has closed, -1 on error. Without `block`,
// returns WOULD_BLOCK at once when no data is waiting.
int receiveSome(Handle connection, uint8_t* buffer, int size, bool block);

// One send that never waits: the bytes the socket took (1 to `size`), WOULD_BLOCK when it can
// take none now, or -1 on error. Never raises SIGPIPE.
int sendSome(Handle connection, const uint8_t* data, int size);

// Ends both directions: a receive blocked on another thread returns at once. Bytes the peer
// sends afterwards may be answered with a reset.
void shutdownBoth(Handle socket);
// Ends the sending direction only: bytes already sent are still delivered, then the peer sees
// the end of the stream. Receiving goes on.
void shutdownSend(Handle socket);
// Reads and drops whatever the peer still sends until it closes, the connection fails, or
// `limitMs` milliseconds have passed; closing the socket afterwards then resets nothing the
// peer has yet to read.
void discardUntilClosed(Handle connection, int limitMs);
// The close that follows drops what the socket still holds to send and resets the connection,
// so a peer that has been cut off learns it at once, not behind megabytes it may never read.
void discardUnsentOnClose(Handle connection);
void closeSocket(Handle socket);

std::string dottedAddress(uint32_t addressNet);

}  // namespace socket_io
