// The two process-wide locks of the drawing protocol.
//
// Lock order, outermost first: joinMutex, boardMutex, then either a server's listMutex or a
// connection's own mutex (those two are never held together), and last a connection's send
// queue lock (taken alone, or under listMutex by a broadcast). No code takes joinMutex while it
// holds boardMutex. No lock is ever held while waiting for a peer to take bytes: sends only
// queue what the socket does not take at once.
#pragma once

#include <mutex>

// joinMutex: admits one joining client at a time.
// boardMutex: the member slots, the held picture, the member count, the drawing log, and every
// relay (so relayed messages reach all connections in one order).
void createLocks();
void closeLocks();

void lockBoard();
void unlockBoard();
void lockJoin();
void unlockJoin();

// Scoped holds of the two locks.
class BoardLock {
  public:
    BoardLock() { lockBoard(); }
    ~BoardLock() { unlockBoard(); }
    BoardLock(const BoardLock&) = delete;
    BoardLock& operator=(const BoardLock&) = delete;
};

class JoinLock {
  public:
    JoinLock() { lockJoin(); }
    ~JoinLock() { unlockJoin(); }
    JoinLock(const JoinLock&) = delete;
    JoinLock& operator=(const JoinLock&) = delete;
};
