// The real server program as a child process of a test or a benchmark: its own fresh working
// directory, stdin/stdout/stderr on pipes, output collected by a reader thread. The destructor
// kills a server that is still running and removes the working directory. Failures to run it
// throw SupportError (no GoogleTest here). A sanitizer report on the
// server's standard error fails the test or benchmark that started it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/loopback.h"

namespace board_test {

// Long enough for a sanitized server on a busy machine; failures still show within it.
inline constexpr Duration START_TIMEOUT{20000};
inline constexpr Duration EXIT_TIMEOUT{10000};

struct ExitStatus {
    bool signaled = false;  // false: `value` is the exit status; true: the terminating signal
    int value = 0;

    static ExitStatus exited(int status) { return {false, status}; }
    static ExitStatus killedBy(int sig) { return {true, sig}; }
    bool operator==(const ExitStatus&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

class ServerProcess {
  public:
    // Creates the working directory; nothing runs yet. Without `program`, the build's server.
    ServerProcess();
    explicit ServerProcess(std::string program);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    const std::filesystem::path& workDir() const { return workDir_; }
    pid_t pid() const { return pid_; }  // -1 while nothing runs

    // Starts the server with exactly these arguments and returns at once.
    void start(const std::vector<std::string>& args);
    // Starts the server with `args` followed by "-p <free port>" and returns once the banner
    // line naming that port has appeared. Throws, naming `where`, if it does not get there.
    void startListening(const std::vector<std::string>& args = {},
                        std::source_location where = std::source_location::current());
    // The port given by startListening.
    uint16_t port() const { return port_; }

    // True once `text` occurs in everything written so far; false after `timeout`, or as soon
    // as the server has closed its output without writing it.
    [[nodiscard]] bool waitForStdout(std::string_view text, Duration timeout = START_TIMEOUT);
    [[nodiscard]] bool waitForStderr(std::string_view text, Duration timeout = START_TIMEOUT);
    std::string stdoutBytes() const;
    std::string stderrBytes() const;

    void writeStdin(std::string_view text);
    void closeStdin();
    void signal(int sig);
    // The status once the server has ended (then all its output has been collected), or
    // nothing if it still runs after `timeout`.
    std::optional<ExitStatus> waitForExit(Duration timeout = EXIT_TIMEOUT);

    // Files in the working directory whose names end in `extension` (".dwl"), by name.
    std::vector<std::filesystem::path> filesEndingIn(std::string_view extension) const;

  private:
    void collectOutput();
    [[nodiscard]] bool waitForText(const std::string& stream, std::string_view text,
                                   Duration timeout);
    // Kills a server that still runs and collects the rest of its output; then fails the
    // process if the server's standard error holds a sanitizer report.
    void stopAndReap();
    void expectNoSanitizerReport() const;

    std::string program_;
    std::filesystem::path workDir_;
    pid_t pid_ = -1;
    int pidFd_ = -1;  // readable once the child has ended
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    uint16_t port_ = 0;
    std::optional<ExitStatus> exitStatus_;
    std::thread reader_;

    // State below is written by the reader thread and guarded by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string stdout_;
    std::string stderr_;
    bool outputClosed_ = false;  // both pipes have reached end of file
};

}  // namespace board_test
