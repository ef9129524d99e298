// The console on POSIX: character-set conversion for terminals, signals, and the menu's wait on
// standard input and on a pipe that a stop request writes to.
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <string>

#include "server/console.h"
#include "server/console_platform.h"

namespace console {

namespace {

constexpr const char* TEXT_CHARSET = "CP932";

std::string terminalCharset;  // empty: write the bytes unchanged
bool stdoutIsTerminal = false;
bool stderrIsTerminal = false;

int stopPipe[2] = {-1, -1};

bool isShiftJis(const std::string& charset) {
    return charset == "SHIFT_JIS" || charset == "SJIS" || charset == "CP932" ||
           charset == "SHIFT-JIS" || charset == "WINDOWS-31J";
}

std::string convertForTerminal(std::string_view text) {
    iconv_t cd = iconv_open(terminalCharset.c_str(), TEXT_CHARSET);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::string(text);
    }
    std::string result(text.size() * 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* out = result.data();
    size_t outLeft = result.size();
    const size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) {
        return std::string(text);
    }
    result.resize(result.size() - outLeft);
    return result;
}

void handleStopSignal(int) {
    requestStop(0);
}

}  // namespace

void initialise() {
    std::setlocale(LC_CTYPE, "");
    const std::string charset = nl_langinfo(CODESET);
    if (!isShiftJis(charset)) {
        terminalCharset = charset;
    }
    stdoutIsTerminal = ::isatty(STDOUT_FILENO) != 0;
    stderrIsTerminal = ::isatty(STDERR_FILENO) != 0;
    if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        stopPipe[0] = stopPipe[1] = -1;
    }
}

void installStopSignals() {
    struct sigaction action {};
    action.sa_handler = handleStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A console reader that has gone away must not end the server either, nor a file-size
    // limit: a log or snapshot write past it fails and is reported like a full disk.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

namespace platform {

void writeText(std::FILE* stream, std::string_view text) {
    const bool terminal =
        stream == stdout ? stdoutIsTerminal : stream == stderr && stderrIsTerminal;
    if (!terminalCharset.empty() && terminal) {
        const std::string converted = convertForTerminal(text);
        std::fwrite(converted.data(), 1, converted.size(), stream);
    } else {
        std::fwrite(text.data(), 1, text.size(), stream);
    }
}

void wakeMenu() {
    // Async-signal-safe: one write.
    const char byte = 1;
    if (stopPipe[1] >= 0) {
        [[maybe_unused]] ssize_t ignored = ::write(stopPipe[1], &byte, 1);
    }
}

Input waitForInput(std::string& pending, bool inputEnded) {
    pollfd waits[2] = {{stopPipe[0], POLLIN, 0}, {inputEnded ? -1 : STDIN_FILENO, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
        return errno == EINTR ? Input::more : Input::failed;
    }
    if (waits[0].revents != 0) {
        return Input::stopRequested;
    }
    if (waits[1].revents != 0) {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n > 0) {
            pending.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            return Input::ended;
        }
    }
    return Input::more;
}

}  // namespace platform

}  // namespace console
