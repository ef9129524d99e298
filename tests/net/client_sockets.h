// The test's side of loopback connections to a Lorvix, on the platform's own sockets
// (loopback_posix.cpp, loopback_win32.cpp), and the platform scenarios the tests stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace loopback {

using Socket = std::intptr_t;
inline constexpr Socket NO_SOCKET = -1;

// A TCP socket; starts the platform's socket library on first use where it needs one.
Socket openSocket();
void closeSocket(Socket s);
bool connectTo(Socket s, uint16_t port);  // 127.0.0.1
uint16_t localPort(Socket s);
// One send or receive: the byte count, 0 at the end of the stream, -1 on an error. A send to a
// closed connection fails; it never raises a signal.
long sendSome(Socket s, const char* data, size_t size);
long receiveSome(Socket s, char* buffer, size_t size);
bool waitReadable(Socket s, int limitMs);
void shutdownSending(Socket s);
// Makes the kernel hold few bytes for `s`.
void shrinkReceiveBuffer(Socket s, int bytes);

// A port nobody listens on right now (the kernel's choice of an ephemeral one); 0 if none.
uint16_t unusedPort();
// A socket listening on `port` of every local address, without address reuse; NO_SOCKET if
// it cannot.
Socket plainListener(uint16_t port);

// The process's default action for a write to a closed pipe or socket, where there is one.
void restoreBrokenPipeDefault();

// While started, no new socket or file descriptor can be made (where the platform can stage it).
class DescriptorShortage {
  public:
    static bool possible();  // false: the platform cannot stage it
    bool start();            // false: it could not be staged
    void end();

  private:
    long saved_ = -1;
};

// A veth pair into a network namespace of the test's own, whose far end can be taken down: the
// network vanishes without a word to either side. Needs root and the ip tool on Linux;
// `usable` says if it worked (never elsewhere).
class VanishingLink {
  public:
    VanishingLink();
    ~VanishingLink();
    VanishingLink(const VanishingLink&) = delete;
    VanishingLink& operator=(const VanishingLink&) = delete;

    // A socket connected to `port` at the server's end of the link, made inside the namespace.
    Socket connectFromInside(uint16_t port);
    bool cut();

    bool usable = false;
    std::string serverAddress;

  private:
    std::string name_;
};

}  // namespace loopback
