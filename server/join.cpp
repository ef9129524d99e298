// The greeting, the join with its picture hand-over, and the leave.
#include <chrono>
#include <cstring>
#include <string>

#include "net/board_locks.h"
#include "server/console.h"
#include "server/ptb_server.h"
#include "server/session.h"

namespace {

void sendByte(Lorpeer& peer, uint8_t byte) {
    Lorvix::tcpSend(peer, &byte, 1);
}

// Sends the held picture: its mode byte, then the RAW frame or the SRL length and stream.
void sendHeldPicture(PTBServer& board, Lorpeer& peer) {
    sendByte(peer, static_cast<uint8_t>(board.imageMode));
    if (board.imageMode == IMAGE_MODE_RAW) {
        Lorvix::tcpSend(peer, board.image, FRAME_SIZE);
    } else if (board.imageMode == IMAGE_MODE_SRL) {
        const uint32_t length = static_cast<uint32_t>(board.imageLength);
        const uint8_t field[LENGTH_FIELD] = {
            static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
        Lorvix::tcpSend(peer, field, LENGTH_FIELD);
        Lorvix::tcpSend(peer, board.image, board.imageLength);
    }
}

// Waits, holding joinMutex only, until the asked member has handed its picture over, has left,
// or the hand-over limit has passed.
void waitForPicture(PTBServer& board) {
    std::unique_lock lock(board.handOverMutex);
    board.handOverDone.wait_for(lock, std::chrono::seconds(HAND_OVER_LIMIT),
                                [&] { return !board.imageBusy; });
}

// Frees the member's slot, with boardMutex held.
void leaveSlot(Session& session) {
    PTBServer& board = session.board;
    session.slots[session.slotId].free = 1;
    if (session.counted) {
        // The connection failed without CUT: the others learn the new count all the same, so
        // the member that is then last knows to hand its picture over when it leaves.
        session.counted = false;
        --board.memberCount;
        if (board.memberCount != 0) {
            board.broadcastMemberCount(&session.peer);
        }
    }
    if (board.imageBusy && board.askedSlot == session.slotId) {
        board.endHandOver();  // the picture will not come: the waiting join goes on
    }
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
    JoinLock join;  // one join at a time, for the whole join
    lockBoard();    // released only while waiting for the picture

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
    if (session.slotId == NO_SLOT) {
        sendByte(newcomer, NO_SLOT);
        const uint8_t end = JOIN_END;
        board.tcpBroadcast(&end, 1, &newcomer);
        unlockBoard();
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
        unlockBoard();
        waitForPicture(board);
        lockBoard();
        if (board.imageBusy) {
            board.endHandOver();  // no picture came: the newcomer gets the held one
        }
    }

    sendHeldPicture(board, newcomer);
    const uint8_t end = JOIN_END;
    board.tcpBroadcast(&end, 1, &newcomer);

    ++board.memberCount;
    session.counted = true;
    if (board.debug) {
        console::debugLine(std::string(console_text::MEMBER_LINE) +
                           std::to_string(board.memberCount));
    }
    board.broadcastMemberCount(nullptr);
    unlockBoard();
    return true;
}

void leaveBoard(Session& session) {
    PTBServer& board = session.board;
    {
        BoardLock lock;
        leaveSlot(session);
    }
    board.wakeJoin();
}
