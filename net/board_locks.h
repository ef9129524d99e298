// The two process-wide locks of the drawing protocol, and the order of every lock in the
// program.
//
// Lock order, outermost first. A lock may be taken while holding only locks above it; a lock
// marked "leaf" takes no other lock while held. No lock is held while waiting for a peer to
// take bytes: sends only queue what the socket does not take at once.
//
//   lock                   declared in           guards
//   1 joinMutex            here                  one join at a time, for the whole join
//   2 boardMutex           here                  member slots, held picture, member count,
//                                                drawing log, every relay (one order for all)
//   3 handOverMutex        server/ptb_server.h   imageBusy with handOverDone (leaf; taken
//                                                under boardMutex, or alone by the waiting join)
//   3 listMutex            net/lorvix.h          the connection list; held for whole broadcasts
//   3 Lorpeer::mutex       net/lorvix.h          a connection's timed receive (never together
//                                                with listMutex)
//   4 SendQueue::mutex_    net/send_queue.h      a connection's waiting bytes (leaf; taken
//                                                alone, under boardMutex by a send, or under
//                                                listMutex by a broadcast)
//   4 console outputMutex  server/console.cpp    whole console lines (leaf; may be taken under
//                                                locks 1-3: debug lines under boardMutex, the
//                                                connect and close lines under listMutex)
//   - Lorvix::threadsMutex net/lorvix.h          the connection threads (taken alone)
//
// joinMutex is never taken while boardMutex is held; the waiting join holds joinMutex and
// handOverMutex only.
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

// A scoped hold of boardMutex. It can be released and taken again (a join waiting for a
// picture); whatever ends the scope, a lock it holds is released.
class BoardLock {
  public:
    BoardLock() { lock(); }
    ~BoardLock() {
        if (held_) {
            unlockBoard();
        }
    }
    BoardLock(const BoardLock&) = delete;
    BoardLock& operator=(const BoardLock&) = delete;

    void lock() {
        lockBoard();
        held_ = true;
    }
    void unlock() {
        held_ = false;
        unlockBoard();
    }

  private:
    bool held_ = false;
};

// A scoped hold of joinMutex.
class JoinLock {
  public:
    JoinLock() { lockJoin(); }
    ~JoinLock() { unlockJoin(); }
    JoinLock(const JoinLock&) = delete;
    JoinLock& operator=(const JoinLock&) = delete;
};
