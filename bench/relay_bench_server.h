// The real server program as a child of the benchmark, on the shared ServerProcess of the test
// support: a fresh temporary working directory (where its drawing logs land) and its console
// on pipes. The destructor stops the server through its menu (killing it if it does not end)
// and removes the directory with everything in it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/server_process.h"

namespace relay_bench {

// CPU time a child process has used so far, all threads, in seconds (10 ms resolution).
double childCpuSeconds(pid_t pid);
// True once the child has ended (and been reaped); waits no longer than `limit`.
bool reaped(pid_t pid, std::chrono::milliseconds limit);

class ServerProcess {
  public:
    // Starts `program` with `options` and "-p <free port>", and returns once it listens.
    // Throws BenchError if it does not get there.
    ServerProcess(const std::string& program, const std::vector<std::string>& options);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    uint16_t port() const { return process_.port(); }
    // CPU time the server has used so far, all threads, in seconds (10 ms resolution).
    double cpuSeconds() const;
    // Bytes in the drawing-log files written so far.
    uintmax_t logBytes() const;

  private:
    board_test::ServerProcess process_;
};

}  // namespace relay_bench
