// The relay load of the benchmark: every member sends SET_LINE messages as fast as a window of
// unechoed messages allows, and every connection reads everything relayed to it. One thread
// drives all connections, so the same client work goes with every relay measured.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "relay_bench_support.h"

namespace relay_bench {

// How messages travel: the board protocol (the relay stamps the slot; MEMBER_COUNT may come
// between relayed messages), or Redis pub/sub (PUBLISH on one connection, the channel's
// messages on a subscribed one; the sender stamps the slot itself).
enum class Framing { board, redis };

// The channel the Redis members publish to and subscribe to.
inline constexpr const char* REDIS_CHANNEL = "board";

// A member of the load, its messages stamped with `slot`.
struct LoadMember {
    Socket socket;  // sends; with board framing also receives everything relayed
    uint8_t slot = 0;
    Socket feed;  // Redis: the subscribed connection that receives the channel's messages
};

struct LoadSettings {
    int window = 32;  // messages of one member that may be on the way at once
    Clock::duration warmUp = std::chrono::milliseconds(500);
    Clock::duration measured = std::chrono::seconds(3);
    Framing framing = Framing::board;
};

struct LoadFigures {
    double seconds = 0;            // length of the measured stretch
    uint64_t delivered = 0;        // relayed messages received in it, summed over connections
    double messagesPerSecond = 0;  // delivered / seconds
    double p50Us = 0;              // send-to-echo latency of messages sent in the stretch
    double p99Us = 0;
    uint64_t latencySamples = 0;
    double relayCpuSeconds = 0;   // what `relayCpu` grew by over the stretch
    double clientCpuSeconds = 0;  // the driving thread's CPU time over the stretch
    // The longest any connection went without a relayed message while the members sent,
    // warm-up included.
    double longestPauseMs = 0;
    double longestPauseEndSeconds = 0;  // when it ended, from the start of the load
    // MEMBER_COUNT (board framing): the value, and when the first connection received it,
    // in seconds from the start of the load; how many connections received it.
    int memberCount = -1;
    double memberCountAtSeconds = 0;
    int memberCountReceivers = 0;
};

// Runs the load: warm-up, measured stretch, then waits until every message sent has reached
// every connection. `relayCpu` is read on the driving thread at both ends of the stretch.
// Throws BenchError when a message is lost, duplicated, out of order or malformed.
LoadFigures driveLoad(std::vector<LoadMember>& members, const LoadSettings& settings,
                      const std::function<double()>& relayCpu);

// CPU time of this thread and of the whole process, in seconds.
double threadCpuSeconds();
double processCpuSeconds();

}  // namespace relay_bench
