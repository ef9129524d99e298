// Loopback connections and staged scenarios on POSIX (Linux for the namespace).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "client_sockets.h"

namespace loopback {

namespace {

// A Socket holds the plain descriptor number here, so the conversion is a cast.
int fd(Socket s) {
    return static_cast<int>(s);
}

// Hides the command's output; true only when the shell reports an exit status of 0.
bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// `addressNet` must already be in network byte order; only the port is converted here.
bool connectAddress(Socket s, in_addr_t addressNet, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = addressNet;
    address.sin_port = htons(port);
    return ::connect(fd(s), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

Socket openSocket() {
    // Close-on-exec keeps the socket out of any process the test starts afterwards.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? NO_SOCKET : s;
}

void closeSocket(Socket s) {
    ::close(fd(s));
}

bool connectTo(Socket s, uint16_t port) {
    return connectAddress(s, htonl(INADDR_LOOPBACK), port);
}

uint16_t localPort(Socket s) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd(s), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

long sendSome(Socket s, const char* data, size_t size) {
    // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE instead of raising SIGPIPE,
    // as the header promises.
    return ::send(fd(s), data, size, MSG_NOSIGNAL);
}

long receiveSome(Socket s, char* buffer, size_t size) {
    return ::recv(fd(s), buffer, size, 0);
}

bool waitReadable(Socket s, int limitMs) {
    pollfd entry{fd(s), POLLIN, 0};
    // A limit of zero or less returns false without polling; a poll error also counts as not
    // readable.
    return limitMs > 0 && ::poll(&entry, 1, limitMs) > 0;
}

void shutdownSending(Socket s) {
    ::shutdown(fd(s), SHUT_WR);
}

// The kernel adjusts the value (Linux doubles it and applies a minimum), so only an approximate
// size is set.
void shrinkReceiveBuffer(Socket s, int bytes) {
    ::setsockopt(fd(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// Binding to port 0 lets the kernel choose a free ephemeral port; once the socket is closed,
// another process could take that port.
uint16_t unusedPort() {
    const Socket s = openSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    const bool bound = s != NO_SOCKET &&
                       ::bind(fd(s), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd(s), reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (s != NO_SOCKET) {
        closeSocket(s);
    }
    return bound ? ntohs(address.sin_port) : 0;
}

// Without SO_REUSEADDR, the bind fails while the port is in use or still held by a recent
// connection; the backlog is 1.
Socket plainListener(uint16_t port) {
    const Socket s = openSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (s != NO_SOCKET &&
        (::bind(fd(s), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
         ::listen(fd(s), 1) != 0)) {
        closeSocket(s);
        return NO_SOCKET;
    }
    return s;
}

void restoreBrokenPipeDefault() {
    std::signal(SIGPIPE, SIG_DFL);
}

bool DescriptorShortage::possible() {
    return true;
}

bool DescriptorShortage::start() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    // open returns the lowest free descriptor, so every number below it is in use. Example: with 0
    // to 6 open it returns 7, and a limit of 7 leaves no number a new descriptor could take.
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowestFree < 0) {
        return false;
    }
    ::close(lowestFree);
    // Saved for end(); while it stays at -1, end() changes nothing.
    saved_ = static_cast<long>(limit.rlim_cur);
    limit.rlim_cur = static_cast<rlim_t>(lowestFree);  // no new descriptor fits below it
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Restores only the soft limit; the hard limit was never changed.
void DescriptorShortage::end() {
    rlimit limit{};
    if (saved_ >= 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = static_cast<rlim_t>(saved_);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

VanishingLink::VanishingLink() {
    // The process id makes the names and subnet differ between parallel runs. Example: pid 12345
    // gives octets 100 + 45 = 145 and (123 % 64) * 4 = 236, so the server address is 10.145.236.1.
    const int id = static_cast<int>(::getpid());
    name_ = "lvx" + std::to_string(id);
    const std::string subnet =
        "10." + std::to_string(100 + id % 100) + "." + std::to_string(id / 100 % 64 * 4);
    serverAddress = subnet + ".1";
    // The chain stops at the first step that fails, and nothing is tried without root; the
    // destructor deletes whatever was made.
    usable = ::geteuid() == 0 && run("ip netns add " + name_) &&
             run("ip link add " + name_ + "a type veth peer name " + name_ + "b netns " + name_) &&
             run("ip addr add " + serverAddress + "/30 dev " + name_ + "a") &&
             run("ip link set " + name_ + "a up") &&
             run("ip -n " + name_ + " addr add " + subnet + ".2/30 dev " + name_ + "b") &&
             run("ip -n " + name_ + " link set " + name_ + "b up");
}

// Deleting one end of a veth pair also removes its peer inside the namespace; failures are
// ignored.
VanishingLink::~VanishingLink() {
    run("ip link del " + name_ + "a");
    run("ip netns del " + name_);
}

Socket VanishingLink::connectFromInside(uint16_t port) {
    Socket client = NO_SOCKET;
    // setns changes only the calling thread's namespace, so a separate thread enters it and the
    // test's own thread stays in the host namespace.
    std::thread inside([&] {
        const int ns = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
            return;
        }
        ::close(ns);
        client = openSocket();  // its socket stays in the namespace
        in_addr address{};
        ::inet_pton(AF_INET, serverAddress.c_str(), &address);
        if (client != NO_SOCKET && !connectAddress(client, address.s_addr, port)) {
            closeSocket(client);
            client = NO_SOCKET;
        }
    });
    // Joining first makes sure `client` has been set before it is returned.
    inside.join();
    return client;
}

bool VanishingLink::cut() {
    // Taking the inner end down sends nothing to either side, so both ends are left with a
    // connection that has silently vanished.
    return run("ip -n " + name_ + " link set " + name_ + "b down");
}

}  // namespace loopback
