// Spawning, watching and ending the server child process.
#include "support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "support/bytes.h"
#include "support/console_text.h"
#include "support/loopback.h"

extern char** environ;

namespace board_test {
namespace {

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// A server that has died must not take the test process with it when the test writes to
// its stdin; sockets use MSG_NOSIGNAL for the same reason.
void ignoreBrokenPipes() {
    static const bool ignored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

// The command that starts `program`, before its own arguments: the program itself, or, for the
// main built here, another build of it that BOARD_SERVER_COMMAND names (program and first
// arguments, separated by ";"), such as "env;WINEPREFIX=...;wine;.../main.exe".
std::vector<std::string> serverCommand(const std::string& program) {
    const char* command = std::getenv("BOARD_SERVER_COMMAND");
    if (program != BOARD_SERVER_PATH || command == nullptr || *command == '\0') {
        return {program};
    }
    std::vector<std::string> items;
    std::stringstream list(command);
    for (std::string item; std::getline(list, item, ';');) {
        items.push_back(item);
    }
    return items;
}

// BOARD_SERVER_WINDOWS=1: the server is a Windows build run by Wine. It ends its console lines
// with CR LF, and it is asked to stop with Ctrl-C (which Wine sends it for SIGINT) where a POSIX
// build gets SIGTERM; the harness hides both differences.
bool serverIsWindowsBuild() {
    const char* windows = std::getenv("BOARD_SERVER_WINDOWS");
    return windows != nullptr && std::string(windows) == "1";
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
    if (status.signaled) {
        return out << "killed by signal " << status.value << " (" << strsignal(status.value) << ")";
    }
    return out << "exit status " << status.value;
}

ServerProcess::ServerProcess() : ServerProcess(BOARD_SERVER_PATH) {}

ServerProcess::ServerProcess(std::string program) : program_(std::move(program)) {
    ignoreBrokenPipes();
    std::string pattern = (std::filesystem::temp_directory_path() / "board-server-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw SupportError(errnoText("mkdtemp"));
    }
    workDir_ = pattern;
}

ServerProcess::~ServerProcess() {
    stopAndReap();
    std::error_code ignored;
    std::filesystem::remove_all(workDir_, ignored);
}

void ServerProcess::stopAndReap() {
    const bool ran = pid_ > 0;
    if (pid_ > 0 && !exitStatus_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    closeFd(stdinFd_);
    if (reader_.joinable()) {
        reader_.join();  // the pipes reach end of file once the child is gone
    }
    closeFd(stdoutFd_);
    closeFd(stderrFd_);
    closeFd(pidFd_);
    pid_ = -1;
    if (ran) {
        expectNoSanitizerReport();
    }
}

void ServerProcess::expectNoSanitizerReport() const {
    // The first line of every sanitizer's report; a report cut short by a kill still has it.
    static constexpr std::string_view MARKERS[] = {
        "WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:", "ERROR: LeakSanitizer:",
        "runtime error: "};
    const std::string errors = stderrBytes();
    for (const std::string_view marker : MARKERS) {
        if (errors.find(marker) != std::string::npos) {
            // No test or benchmark may pass over a finding, and this runs in destructors too:
            // show the report and end the process, which fails whatever started the server.
            std::fprintf(stderr, "the server reported a sanitizer finding:\n%s\n", errors.c_str());
            std::abort();
        }
    }
}

void ServerProcess::start(const std::vector<std::string>& args) {
    stopAndReap();
    exitStatus_.reset();
    {
        std::scoped_lock lock(mutex_);
        stdout_.clear();
        stderr_.clear();
        outputClosed_ = false;
    }

    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        throw SupportError(errnoText("pipe2"));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, workDir_.c_str());

    // The child starts with default signal handling, whatever this process ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argvText = serverCommand(program_);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvText) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    stderrFd_ = err[0];
    if (spawned != 0) {
        pid_ = -1;
        errno = spawned;
        throw SupportError(errnoText(("posix_spawn " + argvText[0]).c_str()));
    }
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidFd_ < 0) {
        throw SupportError(errnoText("pidfd_open"));
    }
    reader_ = std::thread([this] { collectOutput(); });
}

void ServerProcess::startListening(const std::vector<std::string>& args,
                                   std::source_location where) {
    // The chosen port can be taken by someone else between the probe and the server's bind;
    // a bind failure is then worth another port.
    constexpr int ATTEMPTS = 3;
    for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
        port_ = pickFreePort();
        std::vector<std::string> withPort = args;
        withPort.push_back("-p");
        withPort.push_back(std::to_string(port_));
        start(withPort);
        if (waitForStdout(waitingLine(port_), START_TIMEOUT)) {
            return;
        }
        const bool bindFailed = waitForExit(Duration(0)).has_value() &&
                                stderrBytes().find("tcpMake() error (-2)") != std::string::npos;
        if (!bindFailed || attempt == ATTEMPTS) {
            const auto status = waitForExit(Duration(0));
            std::ostringstream state;
            if (status) {
                state << *status;
            } else {
                state << "still running";
            }
            throw SupportError(std::string(where.file_name()) + ":" + std::to_string(where.line()) +
                               ": the server did not announce port " + std::to_string(port_) +
                               " (" + state.str() + ")\n  stdout: " + printable(stdoutBytes()) +
                               "\n  stderr: " + printable(stderrBytes()));
        }
    }
}

void ServerProcess::collectOutput() {
    pollfd fds[2] = {{stdoutFd_, POLLIN, 0}, {stderrFd_, POLLIN, 0}};
    std::string* sinks[2] = {&stdout_, &stderr_};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            std::scoped_lock lock(mutex_);
            if (n > 0) {
                std::string& sink = *sinks[i];
                const size_t from = sink.empty() ? 0 : sink.size() - 1;
                sink.append(buffer, static_cast<size_t>(n));
                if (serverIsWindowsBuild()) {
                    for (size_t at = sink.find("\r\n", from); at != std::string::npos;
                         at = sink.find("\r\n", at)) {
                        sink.erase(at, 1);
                    }
                }
            } else {
                fds[i].fd = -1;  // poll skips negative descriptors
                --open;
            }
            changed_.notify_all();
        }
    }
    std::scoped_lock lock(mutex_);
    outputClosed_ = true;
    changed_.notify_all();
}

bool ServerProcess::waitForText(const std::string& stream, std::string_view text,
                                Duration timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout,
                      [&] { return stream.find(text) != std::string::npos || outputClosed_; });
    return stream.find(text) != std::string::npos;
}

bool ServerProcess::waitForStdout(std::string_view text, Duration timeout) {
    return waitForText(stdout_, text, timeout);
}

bool ServerProcess::waitForStderr(std::string_view text, Duration timeout) {
    return waitForText(stderr_, text, timeout);
}

std::string ServerProcess::stdoutBytes() const {
    std::scoped_lock lock(mutex_);
    return stdout_;
}

std::string ServerProcess::stderrBytes() const {
    std::scoped_lock lock(mutex_);
    return stderr_;
}

void ServerProcess::writeStdin(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(stdinFd_, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw SupportError(errnoText("writing to the server's stdin"));
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

void ServerProcess::closeStdin() {
    closeFd(stdinFd_);
}

void ServerProcess::signal(int sig) {
    if (serverIsWindowsBuild() && sig == SIGTERM) {
        sig = SIGINT;  // Windows has no SIGTERM
    }
    if (pid_ > 0 && !exitStatus_) {
        ::kill(pid_, sig);
    }
}

std::optional<ExitStatus> ServerProcess::waitForExit(Duration timeout) {
    if (exitStatus_ || pid_ <= 0) {
        return exitStatus_;
    }
    pollfd ended{pidFd_, POLLIN, 0};
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        const int ready = ::poll(&ended, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready > 0) {
            break;
        }
        if (ready == 0 || errno != EINTR) {
            return std::nullopt;
        }
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exitStatus_ = WIFSIGNALED(status) ? ExitStatus::killedBy(WTERMSIG(status))
                                      : ExitStatus::exited(WEXITSTATUS(status));
    // The child is gone, so its pipes are at end of file: let the reader take the rest.
    if (reader_.joinable()) {
        reader_.join();
    }
    return exitStatus_;
}

std::vector<std::filesystem::path> ServerProcess::filesEndingIn(std::string_view extension) const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(workDir_)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= extension.size() && name.ends_with(extension)) {
            found.push_back(entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace board_test
