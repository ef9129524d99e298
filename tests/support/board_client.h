// A blocking protocol client on 127.0.0.1 for the integration tests, on the sockets of
// loopback.h. Every wait has a deadline; a helper that does not get what it expects fails the
// test at the caller's line and stops the scenario (see scenario.h).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <source_location>
#include <string_view>
#include <vector>

#include "support/bytes.h"
#include "support/loopback.h"
#include "support/scenario.h"

namespace board_test {

// For each expected reply; generous because the server may run under a sanitizer.
inline constexpr Duration REPLY_TIMEOUT{10000};

// Message bytes of the protocol, as the tests spell them.
inline constexpr std::string_view GREETING = "atqmgkry9";
inline constexpr uint8_t JOIN_BEGIN = 0x3D;
inline constexpr uint8_t JOIN_END = 0x3E;
inline constexpr uint8_t REQ_IMG = 0x30;
inline constexpr uint8_t IMG_DATA = 0x30;
inline constexpr uint8_t MEMBER_COUNT = 0x2C;
inline constexpr uint8_t CUT = 0x3F;
inline constexpr uint8_t BOARD_FULL = 4;

// One coordinate pair: x then y, each 16-bit little-endian sign-magnitude (bit 15 the sign).
Bytes point(int x, int y);
// A coordinate pair from the two 16-bit words as they travel.
Bytes pointWords(uint16_t x, uint16_t y);
// Picture messages without their code byte: mode 0 and a RAW frame, or mode 1, the
// little-endian length and the SRL stream.
Bytes rawPicture(const Bytes& frame);
Bytes srlPicture(const Bytes& stream);

// What a newcomer receives for its join.
struct JoinReply {
    uint8_t slot = 0;                    // 0-3, or 4 when the board is full (nothing else then)
    std::array<uint8_t, 12> attributes;  // width, fore, back for slots 0-3
    // MEMBER_COUNT values that arrived while the join waited for the picture, ahead of the
    // mode byte (another member's departure).
    std::vector<uint8_t> interimCounts;
    uint8_t mode = 0;
    int32_t srlLength = 0;  // mode 1 only
    Bytes picture;          // the RAW frame or the SRL stream
    uint8_t count = 0;      // from the MEMBER_COUNT that ends the join
};

class BoardClient {
  public:
    BoardClient() = default;
    ~BoardClient();
    BoardClient(const BoardClient&) = delete;
    BoardClient& operator=(const BoardClient&) = delete;

    void connect(uint16_t port, std::source_location where = std::source_location::current());
    // The client's own port, as the server sees it.
    uint16_t localPort() const { return localPort_; }
    // The non-blocking socket, for tests that drive several connections at once.
    int fd() const { return fd_; }
    void close();

    void send(const Bytes& bytes, std::source_location where = std::source_location::current());
    void greet(std::source_location where = std::source_location::current());

    Bytes readExact(size_t count, Duration timeout = REPLY_TIMEOUT,
                    std::source_location where = std::source_location::current());
    void expectBytes(const Bytes& expected, Duration timeout = REPLY_TIMEOUT,
                     std::source_location where = std::source_location::current());
    // Only where silence is the behaviour under test: fails if a byte arrives or the
    // connection closes within `quiet`.
    void expectNothingFor(Duration quiet,
                          std::source_location where = std::source_location::current());
    // The server closes (end of stream or reset) before `timeout`, sending nothing first.
    void expectClosed(Duration timeout = REPLY_TIMEOUT,
                      std::source_location where = std::source_location::current());
    // Everything the server sends until it closes the connection, which must happen before
    // `timeout`.
    Bytes readUntilClosed(Duration timeout = REPLY_TIMEOUT,
                          std::source_location where = std::source_location::current());

    // Greets and reads the whole join (see readJoin).
    JoinReply join(Duration timeout = REPLY_TIMEOUT,
                   std::source_location where = std::source_location::current());
    // Reads a join reply: slot; if below 4, the 12 attribute bytes, any MEMBER_COUNT
    // messages broadcast during the picture wait, the picture and the MEMBER_COUNT that
    // closes the join.
    JoinReply readJoin(Duration timeout = REPLY_TIMEOUT,
                       std::source_location where = std::source_location::current());

    void sendCommand(uint8_t code, const Bytes& payload = {},
                     std::source_location where = std::source_location::current());
    // A relayed command: the code with the sender's slot in bits 6-7, then the payload.
    void expectRelayed(int senderSlot, uint8_t code, const Bytes& payload = {},
                       std::source_location where = std::source_location::current());
    void expectCount(int count, std::source_location where = std::source_location::current());
    // IMG_DATA with a picture message (rawPicture / srlPicture, or any mode byte).
    void sendImgData(const Bytes& picture,
                     std::source_location where = std::source_location::current());
    // CUT, followed by the picture message when the sender is the last member.
    void sendCut(const Bytes& picture = {},
                 std::source_location where = std::source_location::current());

  private:
    int fd_ = -1;
    uint16_t localPort_ = 0;
};

}  // namespace board_test
