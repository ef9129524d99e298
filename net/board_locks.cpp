// The process-wide locks. They exist from createLocks to closeLocks; every thread that uses
// them has ended before closeLocks.
#include "net/board_locks.h"

#include <cassert>
#include <memory>

namespace {

std::unique_ptr<std::mutex> joinMutex;
std::unique_ptr<std::mutex> boardMutex;

}  // namespace

void createLocks() {
    joinMutex = std::make_unique<std::mutex>();
    boardMutex = std::make_unique<std::mutex>();
}

void closeLocks() {
    joinMutex.reset();
    boardMutex.reset();
}

void lockBoard() {
    assert(boardMutex);
    boardMutex->lock();
}

void unlockBoard() {
    boardMutex->unlock();
}

void lockJoin() {
    assert(joinMutex);
    joinMutex->lock();
}

void unlockJoin() {
    joinMutex->unlock();
}
