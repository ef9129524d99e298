// On a terminal whose character set is not Shift-JIS, the server shows its Japanese texts
// converted to that character set (UTF-8 here), so a person can read them.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include "support/server_process.h"

namespace board_test {
namespace {

// Reads from the terminal until `text` has appeared or the deadline passes; returns all read.
std::string readUntil(int terminal, const std::string& text,
                      std::chrono::steady_clock::time_point deadline) {
    // Collects every byte read from the terminal, so the caller also gets the text printed before
    // and after `text` for its failure messages.
    std::string seen;
    while (seen.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is worked out again on each pass, so one deadline bounds the whole wait
        // however many reads it takes.
        if (left.count() <= 0) {
            break;
        }
        pollfd entry{terminal, POLLIN, 0};
        // A poll that times out or is interrupted goes back to the loop test, which ends the wait
        // once the deadline has passed.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char chunk[512];
        const ssize_t n = ::read(terminal, chunk, sizeof chunk);
        // Stops once the terminal gives nothing more, such as after the child has closed its side,
        // and returns what was seen so far.
        if (n <= 0) {
            break;
        }
        seen.append(chunk, static_cast<size_t>(n));
    }
    return seen;
}

TEST(TerminalTest, JapaneseTextsAreShownInTheTerminalsCharacterSet) {
    const uint16_t port = pickFreePort();
    int terminal = -1;
    // The child gets a new pseudo-terminal as its standard input, output and error; the parent
    // reads and writes the other end through `terminal`.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("LC_ALL", "C.UTF-8", 1);
        const std::string portText = std::to_string(port);
        ::execl(BOARD_SERVER_PATH, BOARD_SERVER_PATH, "-p", portText.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // This one deadline also bounds the later count reply and the wait for the child to exit.
    const auto deadline = std::chrono::steady_clock::now() + START_TIMEOUT;
    // Waits for the menu line, which comes after the version and port lines, so all three checks
    // below can look in the same text.
    const std::string shown = readUntil(terminal, "0:終了 1:接続数", deadline);
    EXPECT_NE(shown.find("Pintoboaサーバ ver1.3"), std::string::npos) << shown;
    EXPECT_NE(shown.find(std::to_string(port) + "番で待機"), std::string::npos) << shown;
    EXPECT_NE(shown.find("0:終了 1:接続数"), std::string::npos) << shown;

    // Menu choice 1 asks for the number of connections; none have been made, so the reply must
    // show 0.
    ASSERT_EQ(::write(terminal, "1\n", 2), 2);
    const std::string count = readUntil(terminal, "接続数 : 0", deadline);
    EXPECT_NE(count.find("接続数 : 0"), std::string::npos) << count;

    ASSERT_EQ(::write(terminal, "0\n", 2), 2);
    int status = 0;
    // Checks for exit without blocking; between checks the terminal is kept drained, since "\x01"
    // never appears and each read just lasts 50 ms.
    while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
        readUntil(terminal, "\x01",
                  std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    }
    if (!WIFEXITED(status)) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    ::close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace board_test
