// The picture message, sent and received, and the leave. Only this file encodes or decodes a
// picture message and only this file lowers the member count. Pictures are received straight
// into the board's image under boardMutex.
#include "server/handover.h"

#include <string>

#include "net/board_locks.h"
#include "server/command.h"
#include "server/console.h"
#include "server/ptb_server.h"

namespace {

// The SRL length field, little-endian.
void encodeLength(int32_t length, uint8_t* field) {
    const auto bits = static_cast<uint32_t>(length);
    for (int i = 0; i < LENGTH_FIELD; ++i) {
        field[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
}

int32_t decodeLength(const uint8_t* field) {
    uint32_t bits = 0;
    for (int i = 0; i < LENGTH_FIELD; ++i) {
        bits |= static_cast<uint32_t>(field[i]) << (8 * i);
    }
    return static_cast<int32_t>(bits);
}

enum class Received {
    picture,  // the held picture was replaced (possibly by a partly received one)
    nothing,  // no mode byte came: the held picture stays
    refused,  // an SRL length outside 0..FRAME_SIZE: the held picture stays, the stream is lost
};

// Receives a picture message after its code byte into the held picture; `label` starts its
// debug line. Once the mode byte has come the message counts as a picture, however little of
// its data follows (the missing bytes read as 0). Call with boardMutex held.
Received receivePicture(Session& session, const std::string& label) {
    PTBServer& board = session.board;
    uint8_t mode = 0;
    if (Lorvix::tcpRecv(session.peer, &mode, 1, PAYLOAD_LIMIT) != 1) {
        return Received::nothing;
    }
    if (mode == IMAGE_MODE_RAW) {
        if (board.debug) {
            console::debugLine(label + std::string(console_text::RAW_SUFFIX));
        }
        board.imageMode = mode;
        Lorvix::tcpRecv(session.peer, board.image, FRAME_SIZE, PICTURE_LIMIT);
    } else if (mode == IMAGE_MODE_SRL) {
        if (board.debug) {
            console::debugLine(label + std::string(console_text::SRL_SUFFIX));
        }
        uint8_t field[LENGTH_FIELD];
        Lorvix::tcpRecv(session.peer, field, LENGTH_FIELD, PAYLOAD_LIMIT);
        const int32_t length = decodeLength(field);
        if (length < 0 || length > FRAME_SIZE) {
            return Received::refused;
        }
        board.imageMode = mode;
        board.imageLength = length;
        Lorvix::tcpRecv(session.peer, board.image, length, PICTURE_LIMIT);
    } else {
        board.imageMode = mode;  // no picture data follows
    }
    return Received::picture;
}

// The member is no longer counted: the count drops and the other connections learn the new
// one. True when members remain. Call with boardMutex held.
bool uncountMember(Session& session) {
    PTBServer& board = session.board;
    session.counted = false;
    --board.memberCount;
    if (board.memberCount == 0) {
        return false;
    }
    board.broadcastMemberCount(&session.peer);
    return true;
}

}  // namespace

void sendHeldPicture(PTBServer& board, Lorpeer& peer) {
    const auto mode = static_cast<uint8_t>(board.imageMode);
    Lorvix::tcpSend(peer, &mode, 1);
    if (board.imageMode == IMAGE_MODE_RAW) {
        Lorvix::tcpSend(peer, board.image, FRAME_SIZE);
    } else if (board.imageMode == IMAGE_MODE_SRL) {
        uint8_t field[LENGTH_FIELD];
        encodeLength(board.imageLength, field);
        Lorvix::tcpSend(peer, field, LENGTH_FIELD);
        Lorvix::tcpSend(peer, board.image, board.imageLength);
    }
}

Next receiveImageData(Session& session) {
    Received received = Received::nothing;
    {
        // Held across the whole upload by design: the picture is received straight into the
        // board's image, which nothing else may read or write meanwhile.
        BoardLock lock;
        received = receivePicture(session, std::to_string(session.slotId));
        session.board.endHandOver();
    }
    session.board.wakeJoin();
    return received == Received::refused ? Next::endConnection : Next::keepServing;
}

Next receiveCut(Session& session) {
    PTBServer& board = session.board;
    const std::string label =
        std::to_string(session.slotId) + ":" + (board.debug ? commandNames.at(CUT) : "");
    BoardLock lock;
    if (uncountMember(session)) {
        if (board.debug) {
            console::debugLine(label);
        }
        return Next::endConnection;
    }
    // The last member hands its picture over. boardMutex is held across the upload and the
    // snapshot's file work by design: the snapshot is of the picture just received.
    const Received received = receivePicture(session, label);
    if (received == Received::picture && board.saveBitmap) {
        board.saveSnapshot();
    } else if (received == Received::nothing && board.debug) {
        console::debugLine(label);  // it left without a picture
    }
    return Next::endConnection;
}

void leaveBoard(Session& session) {
    if (session.slotId == NO_SLOT) {
        return;
    }
    PTBServer& board = session.board;
    {
        BoardLock lock;
        session.slots[session.slotId].free = 1;
        if (session.counted) {
            // The connection failed without CUT: the others learn the new count all the same,
            // so the member that is then last knows to hand its picture over when it leaves.
            uncountMember(session);
        }
        if (board.imageBusy && board.askedSlot == session.slotId) {
            board.endHandOver();  // the picture will not come: the waiting join goes on
        }
    }
    board.wakeJoin();
}

LeaveOnExit::~LeaveOnExit() {
    try {
        leaveBoard(session_);
    } catch (...) {
        // The slot and the count are given back before anything here can throw; a failed
        // broadcast or wake-up must not end the process.
    }
}
