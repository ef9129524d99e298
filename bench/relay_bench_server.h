// The real server program as a child of the benchmark: a fresh temporary working directory
// (where its drawing logs land), its console on a pipe and its output in files there. The
// destructor stops the server through its menu (killing it if it does not end) and removes
// the directory with everything in it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace relay_bench {

// CPU time a child process has used so far, all threads, in seconds (10 ms resolution).
double childCpuSeconds(pid_t pid);
// True once the child has ended (and been reaped); waits no longer than `limit`.
bool reaped(pid_t pid, std::chrono::milliseconds limit);

class ServerProcess {
  public:
    // Starts `program` with `options` and "-p <free port>", and returns once it accepts
    // connections. Throws BenchError if it does not get there.
    ServerProcess(const std::string& program, const std::vector<std::string>& options);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    uint16_t port() const { return port_; }
    // CPU time the server has used so far, all threads, in seconds (10 ms resolution).
    double cpuSeconds() const;
    // Bytes in the drawing-log files written so far.
    uintmax_t logBytes() const;

  private:
    bool spawn(const std::string& program, std::vector<std::string> options);
    void stop();

    std::filesystem::path workDir_;
    pid_t pid_ = -1;
    int consoleFd_ = -1;  // the server's standard input
    uint16_t port_ = 0;
};

}  // namespace relay_bench
