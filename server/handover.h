// The picture message and the leave (handover.cpp). A picture message is a mode byte, then a
// RAW frame (IMAGE_MODE_RAW), or a 4-byte little-endian length and that many SRL bytes
// (IMAGE_MODE_SRL), or nothing (any other mode).
#pragma once

#include "server/session.h"

// Sends the held picture to `peer` as a picture message. Call with boardMutex held.
void sendHeldPicture(PTBServer& board, Lorpeer& peer);

// IMG_DATA, its code byte already read: the picture a join asked for, into the held picture.
Next receiveImageData(Session& session);
// CUT, its code byte already read: the member leaves; the last one hands its picture over.
Next receiveCut(Session& session);

// Gives the slot back; a member still counted (it left without CUT) is no longer counted
// either, and a join waiting for its picture goes on. Nothing to do without a slot.
void leaveBoard(Session& session);

// Leaves the board when it goes out of scope, so that no way out of a session (an exception
// included) keeps a slot taken.
class LeaveOnExit {
  public:
    explicit LeaveOnExit(Session& session) : session_(session) {}
    ~LeaveOnExit();
    LeaveOnExit(const LeaveOnExit&) = delete;
    LeaveOnExit& operator=(const LeaveOnExit&) = delete;

  private:
    Session& session_;
};
