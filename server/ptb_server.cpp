// The board's server object: construction, the connection hooks and the sequence of one
// connection's steps. The drawing log is in board_log.cpp, the steps in join.cpp, relay.cpp
// and handover.cpp.
#include "server/ptb_server.h"

#include <string>

#include "record/snapshot.h"
#include "server/command.h"
#include "server/console.h"
#include "server/handover.h"
#include "server/join.h"
#include "server/relay.h"
#include "server/session.h"

PTBServer::PTBServer(bool debugLines, bool drawingLog, bool bitmaps)
    : debug(debugLines), logging(drawingLog), saveBitmap(bitmaps) {
    if (debug) {
        fillCommandNames();
    }
}

PTBServer::~PTBServer() {
    tcpShutdown(-1);  // no connection thread may outlive the board's state
    closeLog();
}

namespace {

std::string peerText(const Lorpeer& peer) {
    return socket_io::dottedAddress(peer.peerAddr) + ":" + std::to_string(peer.peerPort) + "\n";
}

}  // namespace

// Both hooks run under listMutex and take only the console's lock, a leaf.
bool PTBServer::OnConnect(Lorpeer& peer) {
    console::out(std::string(console_text::CLIENT_LINE) + peerText(peer));
    return true;
}

void PTBServer::OnClose(Lorpeer& peer) {
    console::out(std::string(console_text::CLOSE_LINE) + peerText(peer));
}

void PTBServer::Serve(Lorvix&, Lorpeer& peer) {
    Session session{*this, peer, *static_cast<MemberSlots*>(peer.userData)};
    if (!receiveGreeting(session)) {
        return;
    }
    const LeaveOnExit leave(session);  // however the session ends, a member leaves the board
    if (!joinBoard(session)) {
        return;
    }
    for (;;) {
        if (tcpRecv(peer, session.message, 1, TCP_NO_LIMIT) != 1) {
            break;  // closed or failed
        }
        const uint8_t code = session.message[0];
        Next next = Next::keepServing;
        if (code == IMG_DATA) {
            next = receiveImageData(session);
        } else if (code == CUT) {
            next = receiveCut(session);
        } else if (isRelayedCommand(code)) {
            next = relayCommands(session);
        }  // any other byte is skipped
        if (next == Next::endConnection) {
            break;
        }
    }
}

void PTBServer::broadcastMemberCount(Lorpeer* excluded) {
    const uint8_t message[] = {MEMBER_COUNT, static_cast<uint8_t>(memberCount)};
    tcpBroadcast(message, sizeof message, excluded);
}

void PTBServer::endHandOver() {
    std::scoped_lock lock(handOverMutex);
    imageBusy = false;
    askedSlot = NO_SLOT;
}

void PTBServer::saveSnapshot() {
    const SnapshotOutcome outcome = ::saveSnapshot(imageMode, image, imageLength);
    if (outcome.path.empty()) {
        console::error(std::string(console_text::SNAPSHOT_NOT_SAVED) + outcome.failure + "\n");
    } else if (debug && outcome.rows != SnapshotOutcome::Rows::none) {
        console::debugLine(outcome.rows == SnapshotOutcome::Rows::fromRaw
                               ? console_text::SAVE_BMP_RAW
                               : console_text::SAVE_BMP_SRL);
    }
}
