// Console output with character-set conversion for terminals, the menu input and the stop
// requests (signals and fatal errors), which wake the menu through a pipe.
#include "server/console.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace console {

namespace {

constexpr const char* TEXT_CHARSET = "CP932";

// A leaf lock, held for one write and flush (see the lock order in net/board_locks.h).
std::mutex outputMutex;
std::string terminalCharset;  // empty: write the bytes unchanged
bool stdoutIsTerminal = false;
bool stderrIsTerminal = false;

int stopPipe[2] = {-1, -1};
std::atomic<int> stopStatus{0};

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

void write(std::FILE* stream, std::string_view text) {
    std::scoped_lock lock(outputMutex);
    const bool terminal =
        stream == stdout ? stdoutIsTerminal : stream == stderr && stderrIsTerminal;
    if (!terminalCharset.empty() && terminal) {
        const std::string converted = convertForTerminal(text);
        std::fwrite(converted.data(), 1, converted.size(), stream);
    } else {
        std::fwrite(text.data(), 1, text.size(), stream);
    }
    std::fflush(stream);
}

void debugLine(std::string_view line) {
    std::string whole(line);
    whole += '\n';
    write(stdout, whole);  // one write per line, so lines of other writers stay whole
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

void requestStop(int status) {
    // Async-signal-safe: an atomic store and a write.
    if (status != 0) {
        stopStatus.store(status);
    }
    const char byte = 1;
    if (stopPipe[1] >= 0) {
        [[maybe_unused]] ssize_t ignored = ::write(stopPipe[1], &byte, 1);
    }
}

MenuChoice readMenuChoice() {
    static std::string pending;  // input read but not yet used
    static bool inputEnded = false;

    for (;;) {
        // Take the next number from complete lines (or from what is left at the end of input).
        for (;;) {
            size_t start = 0;
            while (start < pending.size() &&
                   std::isspace(static_cast<unsigned char>(pending[start]))) {
                ++start;
            }
            pending.erase(0, start);
            const size_t lineEnd = pending.find('\n');
            if (pending.empty() || (lineEnd == std::string::npos && !inputEnded)) {
                break;
            }
            const std::string line = pending.substr(0, lineEnd);
            char* end = nullptr;
            errno = 0;
            const long value = std::strtol(line.c_str(), &end, 10);
            const size_t used = static_cast<size_t>(end - line.c_str());
            if (used == 0 || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
                // Not a number: drop the rest of this line.
                pending.erase(0, lineEnd == std::string::npos ? pending.size() : lineEnd + 1);
                continue;
            }
            pending.erase(0, used);
            return {false, 0, static_cast<int>(value)};
        }

        pollfd waits[2] = {{stopPipe[0], POLLIN, 0}, {inputEnded ? -1 : STDIN_FILENO, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {true, 1, 0};
        }
        if (waits[0].revents != 0) {
            return {true, stopStatus.load(), 0};
        }
        if (waits[1].revents != 0) {
            char chunk[256];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n > 0) {
                pending.append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                inputEnded = true;  // keep serving without a console
            }
        }
    }
}

}  // namespace console
