// The server program: options, start-up, the console menu and the orderly shutdown.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "common/member_slot.h"
#include "net/board_locks.h"
#include "server/console.h"
#include "server/options.h"
#include "server/ptb_server.h"

namespace {

constexpr int EXIT_LISTENER_FAILED = -1;
// How long the shutdown waits for connection threads once their sockets are shut down.
constexpr int SHUTDOWN_LIMIT_MS = 10000;

// One write, so that the connect lines of clients that arrive at once cannot split it.
void printBanner(int32_t port) {
    std::string banner(console_text::BANNER_RULE);
    banner += console_text::BANNER_TITLE;
    banner += std::to_string(port);
    banner += console_text::BANNER_WAITING;
    banner += console_text::BANNER_MENU;
    banner += console_text::BANNER_RULE;
    console::out(banner);
}

// Serves the menu until 0 or a stop request; returns the exit status.
int runMenu(PTBServer& server) {
    for (;;) {
        const console::MenuChoice choice = console::readMenuChoice();
        if (choice.stop) {
            return choice.status;
        }
        if (choice.number == 0) {
            return EXIT_SUCCESS;
        }
        if (choice.number == 1) {
            console::out(std::string(console_text::CONNECTION_COUNT) +
                         std::to_string(server.tcpCount()) + "\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    console::initialise();
    const Options options = parseOptions(std::span<const char* const>(argv + 1, argc - 1));
    if (options.portError) {
        console::error(console_text::PORT_ERROR);
        return EXIT_FAILURE;
    }

    auto server = std::make_unique<PTBServer>(options.debug, options.logging, options.saveBitmap);
    if (Lorvix::Startup() != 0) {
        console::error(console_text::STARTUP_ERROR);
        return EXIT_FAILURE;
    }
    MemberSlots memberSlots{};
    createLocks();
    console::installStopSignals();
    server->fatalStop = console::requestStop;

    const int made = server->tcpMake(static_cast<uint16_t>(options.port), &memberSlots);
    if (made != 0) {
        console::error(std::string(console_text::LISTENER_ERROR) + std::to_string(made) + ")\n");
        server.reset();
        closeLocks();
        Lorvix::Cleanup();
        return EXIT_LISTENER_FAILED;
    }
    printBanner(options.port);

    const int status = runMenu(*server);

    // Stop accepting, shut every connection down and wait for the threads before the board's
    // state goes away; the drawing log is closed with the server.
    if (!server->tcpShutdown(SHUTDOWN_LIMIT_MS)) {
        console::error(console_text::SHUTDOWN_STUCK);
        std::fflush(nullptr);
        std::_Exit(status);
    }
    server.reset();
    closeLocks();
    Lorvix::Cleanup();
    return status;
}
