// The board's server object: construction, the connection hooks, the per-connection sequence
// and the drawing log it owns.
#include "server/ptb_server.h"

#include <string>

#include "net/board_locks.h"
#include "record/drawing_log.h"
#include "record/snapshot.h"
#include "server/command.h"
#include "server/console.h"
#include "server/session.h"

PTBServer::PTBServer(bool debugLines, bool drawingLog, bool bitmaps)
    : debug(debugLines), logging(drawingLog), saveBitmap(bitmaps) {
    if (debug) {
        fillCommandNames();
    }
}

PTBServer::~PTBServer() {
    tcpShutdown(-1);  // no connection thread may outlive the board's state
    if (logFile != nullptr) {
        std::fclose(logFile);
    }
}

namespace {

std::string peerText(const Lorpeer& peer) {
    return socket_io::dottedAddress(peer.peerAddr) + ":" + std::to_string(peer.peerPort) + "\n";
}

}  // namespace

bool PTBServer::OnConnect(Lorpeer& peer) {
    console::out(std::string(console_text::CLIENT_LINE) + peerText(peer));
    return true;
}

void PTBServer::OnClose(Lorpeer& peer) {
    console::out(std::string(console_text::CLOSE_LINE) + peerText(peer));
}

void PTBServer::Serve(Lorvix&, Lorpeer& peer) {
    Session session{*this, peer, *static_cast<MemberSlots*>(peer.userData)};
    if (!receiveGreeting(session) || !joinBoard(session)) {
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
    leaveBoard(session);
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

bool PTBServer::openLog() {
    if (logFile != nullptr) {
        std::fclose(logFile);
    }
    logFile = openLogFile();
    if (logFile == nullptr) {
        console::error(console_text::LOG_OPEN_FAILED);
        if (fatalStop) {
            fatalStop(1);
        }
        return false;
    }
    return true;
}

void PTBServer::writeLogHeader(const MemberSlots& slots) {
    ::writeLogHeader(logFile, slots);
}

void PTBServer::saveSnapshot() {
    ::saveSnapshot(imageMode, image, imageLength, debug);
}
