// The greeting and the join: a slot, the pens, and the picture that a member hands over or the
// server holds.
#include "server/join.h"

#include <chrono>
#include <cstring>
#include <string>

#include "net/board_locks.h"
#include "server/console.h"
#include "server/handover.h"
#include "server/ptb_server.h"

namespace {

// Waits, holding joinMutex only, until the asked member has handed its picture over, has left,
// or the hand-over limit has passed.
void waitForPicture(PTBServer& board) {
    std::unique_lock lock(board.handOverMutex);
    board.handOverDone.wait_for(lock, std::chrono::seconds(HAND_OVER_LIMIT),
                                [&] { return !board.imageBusy; });
}

}  // namespace

bool receiveGreeting(Session& session) {
    uint8_t text[GREETING.size()];
    const int32_t received = Lorvix::tcpRecv(session.peer, text, GREETING.size(), GREETING_LIMIT);
    return received == static_cast<int32_t>(GREETING.size()) &&
           std::memcmp(text, GREETING.data(), GREETING.size()) == 0;
}

bool joinBoard(Session& session) {
    PTBServer& board = session.board;
    Lorpeer& newcomer = session.peer;
    JoinLock join;   // one join at a time, for the whole join
    BoardLock lock;  // released only while waiting for the picture

    const uint8_t begin = JOIN_BEGIN;
    board.tcpBroadcast(&begin, 1, &newcomer);

    // The member asked for the picture is the taken slot with the highest number.
    int otherMembers = 0;
    uint8_t chosenSlot = 0;
    for (uint8_t slot = 0; slot < MEMBER_SLOTS; ++slot) {
        if (session.slots[slot].free == 0) {
            ++otherMembers;
            chosenSlot = slot;
        } else if (session.slotId == NO_SLOT) {
            session.slots[slot].free = 0;
            session.slotId = slot;
        }
    }
    const uint8_t end = JOIN_END;
    if (session.slotId == NO_SLOT) {
        const uint8_t full = NO_SLOT;
        Lorvix::tcpSend(newcomer, &full, 1);
        board.tcpBroadcast(&end, 1, &newcomer);
        return false;
    }

    // The slot number, then every slot's pen: width, foreground and background colour.
    uint8_t assignment[1 + ATTRIBUTE_BYTES];
    assignment[0] = session.slotId;
    for (int slot = 0; slot < MEMBER_SLOTS; ++slot) {
        assignment[1 + 3 * slot] = session.slots[slot].penWidth;
        assignment[2 + 3 * slot] = session.slots[slot].foreColor;
        assignment[3 + 3 * slot] = session.slots[slot].backColor;
    }
    Lorvix::tcpSend(newcomer, assignment, sizeof assignment);

    if (otherMembers != 0) {
        board.imageBusy = true;
        board.askedSlot = chosenSlot;
        if (board.debug) {
            console::debugLine(std::string(console_text::PICTURE_REQUEST) +
                               std::to_string(chosenSlot));
        }
        const uint8_t request[] = {REQ_IMG, chosenSlot};
        board.tcpBroadcast(request, sizeof request, &newcomer);
        lock.unlock();
        waitForPicture(board);
        lock.lock();
        if (board.imageBusy) {
            board.endHandOver();  // no picture came: the newcomer gets the held one
        }
    }

    // boardMutex is held across the picture send by design: no upload may change the picture
    // while it is handed over. The send only queues what the socket does not take at once.
    sendHeldPicture(board, newcomer);
    board.tcpBroadcast(&end, 1, &newcomer);

    ++board.memberCount;
    session.counted = true;
    if (board.debug) {
        console::debugLine(std::string(console_text::MEMBER_LINE) +
                           std::to_string(board.memberCount));
    }
    board.broadcastMemberCount(nullptr);
    return true;
}
