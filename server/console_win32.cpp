// The console on Windows: the texts are written as they are (Shift-JIS, the console's code page
// 932), Ctrl-C, Ctrl-Break and closing the console window stop the server, and standard input is
// read by a reader thread that hands its bytes to the menu.
//
// A read of a console or pipe cannot be interrupted from another thread on every Windows
// version, so the reader thread is not joined: it ends with the process, which it never keeps
// from ending. It touches nothing but the shared state below.
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "server/console.h"
#include "server/console_platform.h"

namespace console {

namespace {

// State below is shared by the reader thread, the menu and stop requests; guarded by inputMutex.
std::mutex inputMutex;
std::condition_variable inputChanged;
std::string received;        // read from standard input, not yet handed to the menu
bool inputEnded = false;     // the reader has seen the end of standard input, or an error
bool stopRequested = false;  // sticky: every later wait ends at once too
bool readerStarted = false;

DWORD WINAPI readStandardInput(LPVOID) {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        char chunk[256];
        DWORD count = 0;
        const bool ok = input != nullptr && input != INVALID_HANDLE_VALUE &&
                        ::ReadFile(input, chunk, sizeof chunk, &count, nullptr) != 0;
        {
            std::scoped_lock lock(inputMutex);
            if (ok && count > 0) {
                received.append(chunk, count);
            } else {
                inputEnded = true;
            }
        }
        inputChanged.notify_all();
        if (!ok || count == 0) {
            return 0;
        }
    }
}

BOOL WINAPI handleConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            requestStop(0);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Windows ends the process as soon as this returns: stay here while the menu's
            // thread stops the server in order; the process ends when it is done.
            requestStop(0);
            ::Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void initialise() {}

void installStopSignals() {
    ::SetConsoleCtrlHandler(handleConsoleEvent, TRUE);
}

namespace platform {

void writeText(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

void wakeMenu() {
    {
        std::scoped_lock lock(inputMutex);
        stopRequested = true;
    }
    inputChanged.notify_all();
}

Input waitForInput(std::string& pending, bool menuInputEnded) {
    std::unique_lock lock(inputMutex);
    if (!menuInputEnded && !readerStarted) {
        readerStarted = true;
        const HANDLE reader = ::CreateThread(nullptr, 0, readStandardInput, nullptr, 0, nullptr);
        if (reader == nullptr) {
            return Input::failed;
        }
        ::CloseHandle(reader);
    }
    inputChanged.wait(lock, [&] {
        return stopRequested || (!menuInputEnded && (!received.empty() || inputEnded));
    });
    if (stopRequested) {
        return Input::stopRequested;
    }
    if (!received.empty()) {
        pending += received;
        received.clear();
        return Input::more;
    }
    return Input::ended;
}

}  // namespace platform

}  // namespace console
