// Picture uploads (IMG_DATA) and the leave (CUT). A picture message is a mode byte, then a RAW
// frame (mode 0), or a 4-byte length and that many SRL bytes (mode 1), or nothing. Pictures
// are received straight into the board's image under boardMutex.
#include <string>

#include "net/board_locks.h"
#include "server/command.h"
#include "server/console.h"
#include "server/ptb_server.h"
#include "server/session.h"

namespace {

enum class Received {
    picture,  // the held picture was replaced (possibly by a partly received one)
    nothing,  // no mode byte came: the held picture stays
    refused,  // an SRL length outside 0..FRAME_SIZE: the held picture stays, the stream is lost
};

// Receives a picture message after its code byte into the held picture; `label` starts its
// debug line. Once the mode byte has come the message counts as a picture, however little of
// its data follows (the missing bytes read as 0).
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
        const int32_t length = static_cast<int32_t>(field[0] | (field[1] << 8) | (field[2] << 16) |
                                                    (static_cast<uint32_t>(field[3]) << 24));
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

}  // namespace

Next receiveImageData(Session& session) {
    Received received = Received::nothing;
    {
        BoardLock lock;  // held for the whole upload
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
    --board.memberCount;
    session.counted = false;
    if (board.memberCount != 0) {
        board.broadcastMemberCount(&session.peer);
        if (board.debug) {
            console::debugLine(label);
        }
    } else {
        const Received received = receivePicture(session, label);
        if (received == Received::picture && board.saveBitmap) {
            // The last member has left its picture with the board.
            board.saveSnapshot();
        } else if (received == Received::nothing && board.debug) {
            console::debugLine(label);  // it left without a picture
        }
    }
    return Next::endConnection;
}
