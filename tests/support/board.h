// A running server and the members on its board. The helpers keep every member's view in
// step: a join drives the picture hand-over and checks what each member and the newcomer
// receive; a relay checks that every member receives the stamped command.
#pragma once

#include <array>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "support/board_client.h"
#include "support/server_process.h"

namespace board_test {

class Board {
  public:
    // Starts the server with `args` and a free port.
    explicit Board(const std::vector<std::string>& args = {},
                   std::source_location where = std::source_location::current());

    ServerProcess& server() { return server_; }
    uint16_t port() const { return server_.port(); }

    // Joins a newcomer. It must get the lowest free slot; the member in the highest taken slot
    // must be asked for the picture and answers with `frame` as RAW; every member must see
    // JOIN_BEGIN, REQ_IMG, JOIN_END and the new count; the newcomer must receive the held
    // picture and the new count.
    BoardClient& joinMember(std::source_location where = std::source_location::current());
    const JoinReply& lastJoin() const { return lastJoin_; }

    BoardClient& member(int slot, std::source_location where = std::source_location::current());
    int memberCount() const;

    // The member leaves with CUT (followed by `finalPicture` when it is the last one): the
    // others receive the lowered count and the leaver's connection is closed.
    void cut(int slot, const Bytes& finalPicture = {},
             std::source_location where = std::source_location::current());
    // The member's connection drops without CUT: the others receive the lowered count.
    void drop(int slot, std::source_location where = std::source_location::current());
    // The server has ended the member's connection and the others have taken the lowered
    // count: the slot is free for the next newcomer.
    void forget(int slot) { members_.at(static_cast<size_t>(slot)).reset(); }
    // The member in `slot` sends a command and every member receives it stamped with `slot`.
    void relay(int slot, uint8_t code, const Bytes& payload = {},
               std::source_location where = std::source_location::current());
    void expectAtEveryMember(const Bytes& bytes,
                             std::source_location where = std::source_location::current());

    // The frame a member uploads when asked for the picture.
    Bytes frame = Bytes(FRAME_BYTES, 0);

  private:
    ServerProcess server_;
    std::array<std::unique_ptr<BoardClient>, 4> members_;
    Bytes heldPicture_ = rawPicture(Bytes(FRAME_BYTES, 0));  // what the server should hold
    JoinReply lastJoin_;
};

// `newcomer` connects to `port` and greets; the member `asked` (in `askedSlot`) must receive
// JOIN_BEGIN and the REQ_IMG naming its slot. The join then waits for that member's picture.
void beginJoin(BoardClient& newcomer, uint16_t port, BoardClient& asked, uint8_t askedSlot = 0,
               std::source_location where = std::source_location::current());

// The picture part of a join reply as a picture message (mode byte first).
Bytes pictureMessage(const JoinReply& reply);

}  // namespace board_test
