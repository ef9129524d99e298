// One connection's conversation with the board: greeting, join, message loop, leave. Each step
// is a function of its own file (join.cpp, relay.cpp, handover.cpp).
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
    uint8_t slotId = NO_SLOT;
    bool counted = false;  // counted in memberCount; cleared when the member leaves
    uint8_t message[MESSAGE_CAPACITY] = {};  // the code byte, then its payload
    // The relay's batch: the stamped commands taken together, back to back, and the part of
    // them that goes to the connections.
    std::vector<uint8_t> batch{};
    std::vector<uint8_t> relayed{};
};

enum class Next { keepServing, endConnection };

// join.cpp
bool receiveGreeting(Session& session);
// Takes a slot and hands the newcomer the pens and the picture. False: the board was full.
bool joinBoard(Session& session);
// Gives the slot back; a member that leaves without CUT is no longer counted either.
void leaveBoard(Session& session);

// relay.cpp: a drawing, clear or attribute command whose code byte is in message[0], together
// with the complete commands that have already arrived behind it.
Next relayCommands(Session& session);

// handover.cpp: a picture upload, and the leave.
Next receiveImageData(Session& session);
Next receiveCut(Session& session);
