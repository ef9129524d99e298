// Redis pub/sub as a yardstick of the relay benchmark: Debian's redis-server as a child on a
// free port (no persistence, a temporary working directory), and members that publish their
// messages to one channel and receive it on a subscribed connection of their own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "relay_bench_load.h"

namespace relay_bench {

// Where the benchmark looks for the server; empty when it is not installed.
std::string findRedisServer();

class RedisProcess {
  public:
    // Starts `program` and returns once it answers PING. Throws BenchError if it does not.
    explicit RedisProcess(const std::string& program);
    ~RedisProcess();  // SHUTDOWN NOSAVE, then a kill if it does not end
    RedisProcess(const RedisProcess&) = delete;
    RedisProcess& operator=(const RedisProcess&) = delete;

    uint16_t port() const { return port_; }
    double cpuSeconds() const;

  private:
    bool spawn(const std::string& program);
    void stop();

    std::filesystem::path workDir_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

// `count` members with slots 0, 1, ..., each subscribed to REDIS_CHANNEL on its feed.
std::vector<LoadMember> connectRedisMembers(uint16_t port, int count);

}  // namespace relay_bench
