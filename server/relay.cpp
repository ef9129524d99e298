// The relay of drawing, clear and attribute commands: stamped with the sender's slot, sent to
// every connection and recorded in the drawing log, all under boardMutex so that every
// connection and the log see one order. Commands that have arrived together are relayed as one
// batch: one hold of boardMutex and one send per connection, with the bytes and the order of
// relaying them one at a time.
#include "server/relay.h"

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "net/board_locks.h"
#include "record/drawing_log.h"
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

namespace {

// Takes one command into the batch, stamped with the sender's slot, unless a picture is being
// handed over: then it is lost, its payload consumed all the same.
void takeCommand(Session& session, const uint8_t* command) {
    PTBServer& board = session.board;
    if (board.imageBusy) {
        return;
    }
    const uint8_t code = command[0];
    const int length = 1 + payloadSize(commandInfo(code));
    session.batch.push_back(static_cast<uint8_t>(code | (session.slotId << SLOT_SHIFT)));
    session.batch.insert(session.batch.end(), command + 1, command + length);
    if (board.debug) {
        console::debugLine(debugLineFor(session.slotId, code, command + 1));
    }
}

// Sends the relayed bytes of the batch so far to every connection, in one send each.
void sendRelayed(PTBServer& board, std::vector<uint8_t>& relayed) {
    if (!relayed.empty()) {
        board.tcpBroadcast(relayed.data(), static_cast<int32_t>(relayed.size()), nullptr);
        relayed.clear();
    }
}

// Relays and records the batch in order under one hold of boardMutex, and sends the relayed
// bytes to every connection at once.
Next relayBatch(Session& session) {
    PTBServer& board = session.board;
    const std::vector<uint8_t>& batch = session.batch;
    std::vector<uint8_t>& relayed = session.relayed;
    relayed.clear();
    Next next = Next::keepServing;

    BoardLock lock;
    for (size_t at = 0; at < batch.size() && next == Next::keepServing;) {
        const uint8_t* message = batch.data() + at;
        const CommandInfo& info = commandInfo(message[0]);
        const int length = 1 + payloadSize(info);
        at += static_cast<size_t>(length);

        if (info.kind == CommandKind::attribute) {
            session.slots[session.slotId].*info.field = message[1];
        }
        if (!board.imageBusy) {
            relayed.insert(relayed.end(), message, message + length);
        }
        if (!board.logging) {
            continue;
        }
        switch (info.kind) {
            case CommandKind::points:
                if (board.logPending) {
                    // What is relayed goes out before a log is opened, as it would one command
                    // at a time: a log that cannot be opened stops the program.
                    sendRelayed(board, relayed);
                    if (!board.openLog()) {
                        next = Next::endConnection;  // the program is stopping
                        break;
                    }
                    board.writeLogHeader(session.slots);
                    board.logPending = false;
                }
                writeLogRecord(board.logFile, message, length);
                break;
            case CommandKind::attribute:
                // While a new log is pending its header will carry the change.
                if (!board.logPending) {
                    writeLogRecord(board.logFile, message, length);
                }
                break;
            case CommandKind::clear:
                board.logPending = true;
                if (board.logFile != nullptr) {
                    std::fclose(board.logFile);
                    board.logFile = nullptr;
                }
                break;
            case CommandKind::none:
                break;
        }
    }
    sendRelayed(board, relayed);
    return next;
}

}  // namespace

Next relayCommands(Session& session) {
    session.batch.clear();
    const int payload = payloadSize(commandInfo(session.message[0]));
    if (payload > 0) {
        // Missing payload bytes read as 0; a closed connection shows at the next code byte.
        Lorvix::tcpRecv(session.peer, session.message + 1, payload, PAYLOAD_LIMIT);
    }
    takeCommand(session, session.message);

    // Then every complete command that has already arrived. The batch never waits: an
    // incomplete command ends it, and so do a picture upload and a leave, which the message
    // loop handles. Bytes that are no command are skipped, as the loop would.
    const std::span<const uint8_t> arrived = Lorvix::tcpArrived(session.peer);
    size_t used = 0;
    while (used < arrived.size()) {
        const uint8_t code = arrived[used];
        if (code == IMG_DATA || code == CUT) {
            break;
        }
        if (!isRelayedCommand(code)) {
            ++used;
            continue;
        }
        const size_t length = 1 + static_cast<size_t>(payloadSize(commandInfo(code)));
        if (arrived.size() - used < length) {
            break;
        }
        takeCommand(session, arrived.data() + used);
        used += length;
    }
    Lorvix::tcpTake(session.peer, static_cast<int32_t>(used));

    if (session.batch.empty()) {
        return Next::keepServing;
    }
    return relayBatch(session);
}
