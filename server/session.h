// One connection's conversation with the board: greeting and join (join.h), the message loop
// with the relay (relay.h) and picture uploads, and the leave (handover.h). The Session holds
// what one connection's steps share; it lives on the connection's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "common/member_slot.h"
#include "server/protocol.h"

class Lorpeer;
class PTBServer;

struct Session {
    PTBServer& board;
    Lorpeer& peer;
    MemberSlots& slots;
    uint8_t slotId = NO_SLOT;  // the member's slot once the join has given it one
    bool counted = false;      // counted in memberCount; cleared when the member leaves
    uint8_t message[MESSAGE_CAPACITY] = {};  // the code byte, then its payload
    // The relay's batch: the stamped commands taken together, back to back.
    std::vector<uint8_t> batch{};
};

// What a step leaves the message loop to do.
enum class Next { keepServing, endConnection };
