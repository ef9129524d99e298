// The console's shared half: serialised output, the menu's parsing of numbers and the stop
// request. What differs between platforms is behind console_platform.h.
#include "server/console.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

#include "server/console_platform.h"

namespace console {

namespace {

// A leaf lock, held for one write and flush (see the lock order in net/board_locks.h).
std::mutex outputMutex;
std::atomic<int> stopStatus{0};

}  // namespace

void write(std::FILE* stream, std::string_view text) {
    std::scoped_lock lock(outputMutex);
    platform::writeText(stream, text);
    std::fflush(stream);
}

void debugLine(std::string_view line) {
    std::string whole(line);
    whole += '\n';
    write(stdout, whole);  // one write per line, so lines of other writers stay whole
}

void requestStop(int status) {
    // Async-signal-safe: an atomic store and the platform's wake-up.
    if (status != 0) {
        stopStatus.store(status);
    }
    platform::wakeMenu();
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

        switch (platform::waitForInput(pending, inputEnded)) {
            case platform::Input::more:
                break;
            case platform::Input::ended:
                inputEnded = true;  // keep serving without a console
                break;
            case platform::Input::stopRequested:
                return {true, stopStatus.load(), 0};
            case platform::Input::failed:
                return {true, 1, 0};
        }
    }
}

}  // namespace console
