// Watching and stopping the server child of the relay benchmark.
#include "relay_bench_server.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "relay_bench_support.h"

namespace relay_bench {

namespace {

// How long the destructor waits for the server to end after sending it the stop command.
constexpr auto STOP_LIMIT = std::chrono::seconds(15);
constexpr auto POLL_STEP = std::chrono::milliseconds(10);

}  // namespace

// Polls waitpid without blocking, once every POLL_STEP, until the deadline. The deadline is
// checked only after a poll, so a zero limit still looks once. ECHILD also counts as ended,
// because then there is no child left to reap.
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

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& options)
    : process_(program) {
    process_.startListening(options);
}

ServerProcess::~ServerProcess() {
    try {
        // Sends the line "0" to the server's console, which is the stop choice of its menu.
        process_.writeStdin("0\n");
        process_.waitForExit(STOP_LIMIT);  // the shared process kills it otherwise
    } catch (const BenchError&) {
        // It has already ended.
    }
}

double ServerProcess::cpuSeconds() const {
    return childCpuSeconds(process_.pid());
}

// Parsing starts after the last ')' because the command name may itself hold spaces or
// parentheses. The +2 skips the ')' and the following space, so the first field read is the state,
// field 3.
double childCpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Fields after the parenthesised command name: state is field 3, utime 14, stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long ticks = 0;
    // Reads fields 3 to 15 in turn and sums only utime and stime, both counted in clock ticks. At
    // 100 ticks a second, 250 ticks become 2.5 s.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) {
            ticks += std::stoull(field);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

uintmax_t ServerProcess::logBytes() const {
    uintmax_t total = 0;
    for (const auto& path : process_.filesEndingIn(".dwl")) {
        total += std::filesystem::file_size(path);
    }
    return total;
}

}  // namespace relay_bench
