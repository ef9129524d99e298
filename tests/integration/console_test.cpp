// The server program's console and lifecycle: banner, option errors, the menu, the
// connection lines, and the ways it ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/board_client.h"
#include "support/console_text.h"
#include "support/server_process.h"

namespace board_test {
namespace {

using std::chrono::milliseconds;

// A listening socket on all local addresses that keeps its port taken.
class HeldPort {
  public:
    // sin_port is left 0, so the system picks a free port; getsockname writes the real one back
    // into addr. EXPECT_TRUE is used because a fatal assertion cannot stand in a constructor.
    HeldPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof addr;
        const bool ok = fd_ >= 0 &&
                        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                        ::listen(fd_, 1) == 0 &&
                        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0;
        EXPECT_TRUE(ok) << "could not hold a listening port";
        port_ = ntohs(addr.sin_port);
    }
    // Closing the socket frees the port at the end of the test.
    ~HeldPort() { ::close(fd_); }
    uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The whole of stdout must equal the banner and stderr must stay empty.
TEST(ConsoleTest, BannerIsFiveShiftJisLinesNamingThePort) {
    ServerProcess server;
    server.startListening();
    const std::string expected = banner(server.port());
    ASSERT_TRUE(server.waitForStdout(expected)) << printable(server.stdoutBytes());
    EXPECT_EQ(printable(server.stdoutBytes()), printable(expected));
    EXPECT_EQ(server.stderrBytes(), "");
}

TEST(ConsoleTest, BadPortValueIsReportedAndEndsWithStatusOne) {
    // A word, zero, zero followed by a valid port, a value above 65535 and a negative value; each
    // must end with status 1 and the port error, before anything reaches stdout.
    const std::vector<std::vector<std::string>> cases = {
        {"-p", "abc"}, {"-p", "0"}, {"-p", "0", "-p", "5000"}, {"-p", "70000"}, {"-p", "-5"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& arg : args) {
            shown += arg + " ";
        }
        SCOPED_TRACE("arguments: " + shown);
        ServerProcess server;
        server.start(args);
        EXPECT_EQ(server.waitForExit(), ExitStatus::exited(1));
        EXPECT_EQ(printable(server.stderrBytes()), printable(PORT_ERROR));
        EXPECT_EQ(printable(server.stdoutBytes()), "");
    }
}

TEST(ConsoleTest, PortInUseReportsBindFailureAndEndsWith255) {
    // The held port makes the server's bind fail: status 255, this exact stderr line and an empty
    // stdout.
    HeldPort held;
    ServerProcess server;
    server.start({"-p", std::to_string(held.port())});
    EXPECT_EQ(server.waitForExit(), ExitStatus::exited(255));
    EXPECT_EQ(server.stderrBytes(), "tcpMake() error (-2)\n");
    EXPECT_EQ(printable(server.stdoutBytes()), "");
}

TEST(ConsoleTest, MenuOneShowsConnectionCountOtherInputIsIgnored) {
    Board board;
    for (int i = 0; i < 3; ++i) {
        board.joinMember();
    }
    ServerProcess& server = board.server();
    // Three joins are shown by three client lines, then "1" prints the count line.
    server.writeStdin("1\n");
    ASSERT_TRUE(server.waitForStdout(countLine(3))) << printable(server.stdoutBytes());

    // Neither another number nor a word prints anything, and the menu still answers after.
    server.writeStdin("2\nabc\n1\n");
    // Waiting for a second count line proves that "2" and "abc" printed nothing before the next
    // "1" was answered.
    const std::string twoCounts = countLine(3) + countLine(3);
    ASSERT_TRUE(server.waitForStdout(twoCounts)) << printable(server.stdoutBytes());
    const std::string expected = banner(board.port()) + clientLine(board.member(0).localPort()) +
                                 clientLine(board.member(1).localPort()) +
                                 clientLine(board.member(2).localPort()) + twoCounts;
    EXPECT_EQ(printable(server.stdoutBytes()), printable(expected));
}

TEST(ConsoleTest, ZeroShutsDownWithStatusZero) {
    Board board;
    board.joinMember();
    board.server().writeStdin("0\n");
    EXPECT_EQ(board.server().waitForExit(), ExitStatus::exited(0));
    EXPECT_EQ(board.server().stderrBytes(), "");
}

TEST(ConsoleTest, TerminationSignalsShutDownWithStatusZero) {
    // A fresh board for each signal, since the first signal ends its server.
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        Board board;
        board.joinMember();
        board.server().signal(sig);
        EXPECT_EQ(board.server().waitForExit(), ExitStatus::exited(0));
        EXPECT_EQ(board.server().stderrBytes(), "");
    }
}

TEST(ConsoleTest, EndOfConsoleInputKeepsTheServerServing) {
    Board board;
    // Stdin is closed before anyone joins, so the server must keep serving with no console input;
    // a zero wait returning nullopt shows it is still running.
    board.server().closeStdin();
    board.joinMember();
    board.joinMember();
    board.relay(1, 0x00, point(1, 2));
    ASSERT_EQ(board.server().waitForExit(milliseconds(0)), std::nullopt);
    // A termination signal still ends it with status 0.
    board.server().signal(SIGTERM);
    EXPECT_EQ(board.server().waitForExit(), ExitStatus::exited(0));
}

TEST(ConsoleTest, ConnectAndCloseLinesShowTheClientPort) {
    ServerProcess server;
    server.startListening();
    BoardClient client;
    client.connect(server.port());
    // The client's local port is known once it is connected; both the connect and the close line
    // must name it.
    const uint16_t clientPort = client.localPort();
    ASSERT_TRUE(server.waitForStdout(clientLine(clientPort))) << printable(server.stdoutBytes());
    client.close();
    ASSERT_TRUE(server.waitForStdout(closeLine(clientPort))) << printable(server.stdoutBytes());
    EXPECT_EQ(printable(server.stdoutBytes()),
              printable(banner(server.port()) + clientLine(clientPort) + closeLine(clientPort)));
}

}  // namespace
}  // namespace board_test
