// The platform's half of the console (console_posix.cpp, console_win32.cpp): how a text reaches
// a stream, how the menu waits for input and how a stop request wakes it. console::initialise
// and console::installStopSignals are defined there as well.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace console::platform {

// Writes `text` (Shift-JIS) to `stream`, converted for a terminal where the platform does that.
// Called with the output lock held; the caller flushes.
void writeText(std::FILE* stream, std::string_view text);

// Wakes waitForInput; callable from any thread, and on POSIX from a signal handler.
void wakeMenu();

enum class Input {
    more,           // bytes were appended to `pending` (possibly none: look again)
    ended,          // standard input has ended
    stopRequested,  // wakeMenu was called
    failed,         // the wait itself failed
};
// Waits until standard input has more bytes, ends, or wakeMenu is called. Once `inputEnded`,
// standard input is no longer read and only a wake ends the wait.
Input waitForInput(std::string& pending, bool inputEnded);

}  // namespace console::platform
