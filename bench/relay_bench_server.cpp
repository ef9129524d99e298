// Starting, watching and stopping the server child of the relay benchmark.
#include "relay_bench_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "relay_bench_wire.h"

extern char** environ;

namespace relay_bench {

namespace {

constexpr int START_ATTEMPTS = 5;  // another process may take the port we picked
constexpr auto START_LIMIT = std::chrono::seconds(10);
constexpr auto STOP_LIMIT = std::chrono::seconds(15);
constexpr auto POLL_STEP = std::chrono::milliseconds(10);

}  // namespace

bool reaped(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(POLL_STEP);
    }
}

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& options) {
    std::string pattern = (std::filesystem::temp_directory_path() / "relay_bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw BenchError("cannot create a temporary directory");
    }
    workDir_ = pattern;
    std::signal(SIGPIPE, SIG_IGN);  // a server that died must not end the benchmark
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        if (spawn(program, options)) {
            return;
        }
    }
    std::filesystem::remove_all(workDir_);
    throw BenchError("the server did not start listening: " + program);
}

ServerProcess::~ServerProcess() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(workDir_, ignored);
}

bool ServerProcess::spawn(const std::string& program, std::vector<std::string> options) {
    port_ = pickFreePort();
    options.insert(options.begin(), program);
    options.push_back("-p");
    options.push_back(std::to_string(port_));
    std::vector<char*> argv;
    for (std::string& option : options) {
        argv.push_back(option.data());
    }
    argv.push_back(nullptr);

    int console[2];
    if (::pipe2(console, O_CLOEXEC) != 0) {
        throw BenchError("pipe");
    }
    const std::string out = (workDir_ / "server.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, console[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, workDir_.c_str());
    const int failed =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(console[0]);
    if (failed != 0) {
        ::close(console[1]);
        throw BenchError("cannot start " + program);
    }
    consoleFd_ = console[1];

    // Listening shows as an accepted connection; a server that ends first lost the port.
    const auto deadline = Clock::now() + START_LIMIT;
    while (Clock::now() < deadline) {
        if (reaped(pid_, std::chrono::milliseconds(0))) {
            pid_ = -1;
            ::close(consoleFd_);
            consoleFd_ = -1;
            return false;
        }
        if (tryConnect(port_).valid()) {
            return true;
        }
        std::this_thread::sleep_for(POLL_STEP);
    }
    stop();
    return false;
}

void ServerProcess::stop() {
    if (pid_ < 0) {
        return;
    }
    const char quit[] = "0\n";
    [[maybe_unused]] const ssize_t written = ::write(consoleFd_, quit, sizeof quit - 1);
    if (!reaped(pid_, STOP_LIMIT)) {
        ::kill(pid_, SIGKILL);
        reaped(pid_, STOP_LIMIT);
    }
    ::close(consoleFd_);
    consoleFd_ = -1;
    pid_ = -1;
}

double ServerProcess::cpuSeconds() const {
    return childCpuSeconds(pid_);
}

double childCpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Fields after the parenthesised command name: state is field 3, utime 14, stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) {
            ticks += std::stoull(field);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

uintmax_t ServerProcess::logBytes() const {
    uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(workDir_)) {
        if (entry.path().extension() == ".dwl") {
            total += entry.file_size();
        }
    }
    return total;
}

}  // namespace relay_bench
