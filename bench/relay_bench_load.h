// The relay load of the benchmark: every member sends SET_LINE messages as fast as a window of
// unechoed messages allows, and every connection reads everything relayed to it. One thread
// drives all connections, so the same client work goes with every relay measured.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "relay_bench_wire.h"

namespace relay_bench {

// A connection that relayed messages reach, stamped with `slot`.
struct LoadMember {
    Socket socket;
    uint8_t slot = 0;
};

struct LoadSettings {
    int window = 32;  // messages of one member that may be on the way at once
    Clock::duration warmUp = std::chrono::milliseconds(500);
    Clock::duration measured = std::chrono::seconds(3);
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
