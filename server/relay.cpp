// The relay of drawing, clear and attribute commands: stamped with the sender's slot, sent to
// every connection and recorded in the drawing log, all under boardMutex so that every
// connection and the log see one order. Commands that have arrived together are relayed as one
// batch: one hold of boardMutex and one send per connection, with the bytes and the order of
// relaying them one at a time.
#include "server/relay.h"

#include <span>
#include <vector>

#include "net/board_locks.h"
#include "server/command.h"
#include "server/console.h"
#include "server/debug_line.h"
#include "server/ptb_server.h"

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

// Sends the batch to every connection at once, then updates the pens and records the batch
// in order, all under one hold of boardMutex. The broadcast comes first: once the server is
// stopping it is refused, and the log keeps only what every member was sent.
Next relayBatch(Session& session) {
    PTBServer& board = session.board;
    const std::vector<uint8_t>& batch = session.batch;
    Next next = Next::keepServing;

    BoardLock lock;
    // imageBusy changes only under boardMutex: the whole batch is relayed or none of it.
    if (!board.imageBusy &&
        board.tcpBroadcast(batch.data(), static_cast<int32_t>(batch.size()), nullptr) < 0) {
        return Next::endConnection;
    }
    for (size_t at = 0; at < batch.size() && next == Next::keepServing;) {
        const uint8_t* message = batch.data() + at;
        const CommandInfo& info = commandInfo(message[0]);
        const int length = 1 + payloadSize(info);
        at += static_cast<size_t>(length);

        if (info.kind == CommandKind::attribute) {
            session.slots[session.slotId].*info.field = message[1];
        }
        if (!board.logRelayed(session.slots, message, length)) {
            next = Next::endConnection;  // no log could be opened: the program is stopping
        }
    }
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
