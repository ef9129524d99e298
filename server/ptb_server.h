// PTBServer, the drawing-board server: the shared state of one board on top of the TCP layer.
// Connection threads read and write the fields directly, under the locks of board_locks.h:
// everything below is guarded by boardMutex unless its comment says otherwise.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "common/frame.h"
#include "common/member_slot.h"
#include "net/lorvix.h"

class PTBServer : public Lorvix {
  public:
    PTBServer(bool debug, bool logging, bool saveBitmap);
    // Stops every connection thread first, then closes the drawing log.
    ~PTBServer() override;

    void Serve(Lorvix& server, Lorpeer& peer) override;
    bool OnConnect(Lorpeer& peer) override;
    void OnClose(Lorpeer& peer) override;

    // The drawing log (board_log.cpp, the only code that touches logFile and logPending).
    // Each is called with boardMutex held.
    //
    // Closes the open log and opens a new one named from the local time. On failure reports,
    // asks the program to stop (fatalStop) and returns false.
    bool openLog();
    // Records one relayed message (stamped code byte and payload) when logging: a drawing
    // command opens the sheet's log first if one is due, an attribute change is appended (or
    // carried by the header of the next log), a clear closes the sheet. False only when a due
    // log could not be opened (the program is stopping).
    bool logRelayed(const MemberSlots& slots, const uint8_t* message, int length);
    // Closes the open log, if any; the sheet's file is then complete.
    void closeLog();

    // Saves the held picture as a time-stamped bitmap (the board has just emptied) and reports
    // the outcome on the console.
    void saveSnapshot();

    // MEMBER_COUNT with the low byte of memberCount, to all but `excluded` (none: all).
    void broadcastMemberCount(Lorpeer* excluded);

    // Ends a picture hand-over: clears imageBusy. Call with boardMutex held, then wakeJoin once
    // boardMutex is released, so that the join can take it at once.
    void endHandOver();
    void wakeJoin() { handOverDone.notify_all(); }

    const bool debug;        // set once; read without a lock
    const bool logging;      // set once
    bool logPending = true;  // a new log (and header) is due before the next drawing record
    const bool saveBitmap;   // set once
    std::FILE* logFile = nullptr;
    std::string logPath;            // the name of logFile
    bool logWriteReported = false;  // a failed write to logFile has been reported
    int32_t memberCount = 0;
    int32_t imageMode = IMAGE_MODE_RAW;
    int32_t imageLength = 0;  // SRL bytes in image; always within 0..FRAME_SIZE
    uint8_t image[FRAME_SIZE] = {};

    // A join waits for a member's picture. Written under boardMutex and handOverMutex; the
    // relay reads it without a lock to drop commands early.
    std::atomic<bool> imageBusy{false};
    uint8_t askedSlot = NO_SLOT;  // the member asked for the picture while imageBusy
    std::mutex handOverMutex;     // a leaf lock (see net/board_locks.h); pairs with handOverDone
    std::condition_variable handOverDone;

    // Called (once per failure) when the program must end with a status, e.g. when no log
    // file can be opened. Set before tcpMake.
    std::function<void(int status)> fatalStop;

  private:
    void writeLogHeader(const MemberSlots& slots);
    void appendLog(const uint8_t* record, int length);
    void reportLogWriteFailure(int error);
};
