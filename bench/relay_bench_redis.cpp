// Starting and stopping redis-server, and subscribing the benchmark's members.
#include "relay_bench_redis.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "relay_bench_board.h"
#include "relay_bench_server.h"
#include "relay_bench_support.h"

// Passed to posix_spawn so redis-server inherits this process's environment.
extern char** environ;

namespace relay_bench {

namespace {

constexpr int START_ATTEMPTS = 5;  // another process may take the port we picked
// How long spawn waits for the server to answer PING before stopping it and returning false.
constexpr auto START_LIMIT = std::chrono::seconds(10);
// Used twice in stop: after SHUTDOWN NOSAVE, and again after SIGKILL.
constexpr auto STOP_LIMIT = std::chrono::seconds(15);
constexpr auto POLL_STEP = std::chrono::milliseconds(10);

void sendText(const Socket& socket, std::string_view text) {
    sendAll(socket, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Reads exactly as many bytes as the expected text, within REPLY_LIMIT, and throws with what
// arrived on any difference. A longer answer leaves its rest unread.
void expectText(const Socket& socket, std::string_view text, const std::string& what) {
    std::vector<uint8_t> expected(text.begin(), text.end());
    std::vector<uint8_t> got(expected.size());
    readExact(socket, got.data(), got.size(), Clock::now() + REPLY_LIMIT);
    if (got != expected) {
        throw BenchError("Redis: unexpected answer to " + what + ": " +
                         std::string(got.begin(), got.end()));
    }
}

}  // namespace

// Checks two fixed paths, in order, for an executable file.
std::string findRedisServer() {
    for (const char* candidate : {"/usr/bin/redis-server", "/usr/local/bin/redis-server"}) {
        if (::access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

RedisProcess::RedisProcess(const std::string& program) {
    std::string pattern = (std::filesystem::temp_directory_path() / "relay_bench.XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX inside the string itself, so pattern ends up holding
    // the directory's path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw BenchError("cannot create a temporary directory");
    }
    workDir_ = pattern;
    // Each attempt picks a fresh port in spawn. A false return leads to another try, but a spawn
    // that throws ends the constructor at once.
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        if (spawn(program)) {
            return;
        }
    }
    std::filesystem::remove_all(workDir_);
    throw BenchError("redis-server did not start listening: " + program);
}

RedisProcess::~RedisProcess() {
    stop();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(workDir_, ignored);
}

bool RedisProcess::spawn(const std::string& program) {
    port_ = pickFreePort();
    // An empty --save turns off snapshots. --daemonize no keeps pid_ as the server process itself,
    // so stop can reap or kill it.
    std::vector<std::string> args = {program,  "--port",          std::to_string(port_),
                                     "--bind", "127.0.0.1",       "--save",
                                     "",       "--appendonly",    "no",
                                     "--dir",  workDir_.string(), "--daemonize",
                                     "no"};
    // These pointers point into args, which stays alive until posix_spawn has returned.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const std::string out = (workDir_ / "redis.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // stderr joins stdout in redis.out inside the working directory.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int failed =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        pid_ = -1;
        throw BenchError("cannot start " + program);
    }
    const auto deadline = Clock::now() + START_LIMIT;
    while (Clock::now() < deadline) {
        if (reaped(pid_, std::chrono::milliseconds(0))) {
            pid_ = -1;
            return false;  // it could not listen: the port was taken meanwhile
        }
        // The PING round trip shows the server answers commands, not only accepts connections. A
        // wrong answer throws out of the constructor.
        const Socket probe = tryConnect(port_);
        if (probe.valid()) {
            sendText(probe, "PING\r\n");
            expectText(probe, "+PONG\r\n", "PING");
            return true;
        }
        std::this_thread::sleep_for(POLL_STEP);
    }
    // Gave up within START_LIMIT, so the process is stopped and the constructor tries again on
    // another port.
    stop();
    return false;
}

void RedisProcess::stop() {
    if (pid_ < 0) {
        return;
    }
    // Failures to reach the server are swallowed, since the wait and kill below still end it.
    try {
        const Socket control = tryConnect(port_);
        if (control.valid()) {
            sendText(control, "SHUTDOWN NOSAVE\r\n");
        }
    } catch (const BenchError&) {
    }
    if (!reaped(pid_, STOP_LIMIT)) {
        ::kill(pid_, SIGKILL);
        reaped(pid_, STOP_LIMIT);
    }
    pid_ = -1;
}

double RedisProcess::cpuSeconds() const {
    return childCpuSeconds(pid_);
}

// Each member gets two connections: socket publishes and feed subscribes, because a subscribed
// Redis connection accepts only subscription commands.
std::vector<LoadMember> connectRedisMembers(uint16_t port, int count) {
    const std::string channel = REDIS_CHANNEL;
    std::vector<LoadMember> members;
    for (int slot = 0; slot < count; ++slot) {
        LoadMember member{connectLoopback(port), static_cast<uint8_t>(slot), connectLoopback(port)};
        // Waiting for each confirmation before connecting the next member means every feed is
        // subscribed before the load sends anything, so no feed misses a sender's first messages.
        sendText(member.feed, "SUBSCRIBE " + channel + "\r\n");
        // The confirmation comes once the subscription is in place.
        expectText(member.feed,
                   "*3\r\n$9\r\nsubscribe\r\n$" + std::to_string(channel.size()) + "\r\n" +
                       channel + "\r\n:1\r\n",
                   "SUBSCRIBE");
        members.push_back(std::move(member));
    }
    return members;
}

}  // namespace relay_bench
