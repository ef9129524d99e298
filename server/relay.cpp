// The relay of drawing, clear and attribute commands: stamped with the sender's slot, sent to
// every connection and recorded in the drawing log, all under boardMutex so that every
// connection and the log see one order.
#include "server/relay.h"

#include <cstdio>
#include <string>

#include "net/board_locks.h"
#include "server/command.h"
#include "server/console.h"
#include "server/ptb_server.h"
#include "server/session.h"

namespace {

int decodeCoordinate(const uint8_t* bytes) {
    const int magnitude = bytes[0] | ((bytes[1] & 0x7F) << 8);
    return (bytes[1] & 0x80) != 0 ? -magnitude : magnitude;
}

}  // namespace

void decodePoints(const uint8_t* bytes, int count, int* x, int* y) {
    for (int i = 0; i < count; ++i) {
        x[i] = decodeCoordinate(bytes + POINT_SIZE * i);
        y[i] = decodeCoordinate(bytes + POINT_SIZE * i + 2);
    }
}

std::string debugLineFor(uint8_t slot, uint8_t code, const uint8_t* payload) {
    const CommandInfo& info = commandInfo(code);
    std::string line = std::to_string(slot) + ":" + commandNames.at(code);
    if (info.kind == CommandKind::attribute) {
        // Appended piece by piece: g++ 12 at -O3 misreads ":" + string as an overlapping copy
        // (-Wrestrict).
        line += ':';
        line += std::to_string(payload[0]);
    } else if (info.kind == CommandKind::points) {
        int x[4];
        int y[4];
        decodePoints(payload, info.pointCount, x, y);
        if (info.pointCount == 2) {
            // Two-point lines show the second point first.
            std::swap(x[0], x[1]);
            std::swap(y[0], y[1]);
        }
        for (int i = 0; i < info.pointCount; ++i) {
            line += (i == 0 ? ":(" : "),(") + std::to_string(x[i]) + "," + std::to_string(y[i]);
        }
        line += ")";
    }
    return line;
}

Next relayCommand(Session& session) {
    PTBServer& board = session.board;
    const uint8_t code = session.message[0];
    const CommandInfo& info = commandInfo(code);
    const int payload = payloadSize(info);
    const int length = 1 + payload;

    session.message[0] = static_cast<uint8_t>(code | (session.slotId << SLOT_SHIFT));
    if (payload > 0) {
        // Missing payload bytes read as 0; a closed connection shows at the next code byte.
        Lorvix::tcpRecv(session.peer, session.message + 1, payload, PAYLOAD_LIMIT);
    }
    if (board.imageBusy) {
        return Next::keepServing;  // a picture is being handed over: the command is lost
    }
    if (board.debug) {
        console::debugLine(debugLineFor(session.slotId, code, session.message + 1));
    }

    BoardLock lock;
    if (info.kind == CommandKind::attribute) {
        session.slots[session.slotId].*info.field = session.message[1];
    }
    if (!board.imageBusy && board.tcpBroadcast(session.message, length, nullptr) < 0) {
        // The server is stopping: the log keeps only what every member was sent.
        return Next::endConnection;
    }
    if (!board.logging) {
        return Next::keepServing;
    }
    switch (info.kind) {
        case CommandKind::points:
            if (board.logPending) {
                if (!board.openLog()) {
                    return Next::endConnection;  // the program is stopping
                }
                board.writeLogHeader(session.slots);
                board.logPending = false;
            }
            board.appendLog(session.message, length);
            break;
        case CommandKind::attribute:
            // While a new log is pending its header will carry the change.
            if (!board.logPending) {
                board.appendLog(session.message, length);
            }
            break;
        case CommandKind::clear:
            board.logPending = true;
            board.closeLog();
            break;
        case CommandKind::none:
            break;
    }
    return Next::keepServing;
}
