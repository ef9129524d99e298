// The board protocol as the relay benchmark's clients speak it: joining members to the real
// server, leaving it, and a member that answers picture requests on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "relay_bench_load.h"
#include "relay_bench_support.h"

namespace relay_bench {

// Generous for a loaded machine; a healthy server answers within milliseconds.
inline constexpr auto REPLY_LIMIT = std::chrono::seconds(10);

// Joins `count` members one after another to a fresh board on `port`. A member asked for the
// picture answers with an empty one (no picture data), so only the first join carries a frame.
std::vector<LoadMember> joinMembers(uint16_t port, int count);
// Joins one newcomer to the board of `members` (all of them, nothing unread on their
// connections) and returns it with the slot it got.
LoadMember joinNewcomer(uint16_t port, const std::vector<LoadMember>& members);

// The members leave with CUT, one at a time, the last one handing over an empty picture.
void leaveBoard(std::vector<LoadMember>& members);

// Members of the trivial relay: connected in turn, each told its slot.
std::vector<LoadMember> connectTrivialMembers(uint16_t port, int count);

// A member that answers every REQ_IMG for its slot with IMG_DATA carrying `frame` as a RAW
// picture, and takes the other control messages of joins and leaves, until stopped.
class PictureMember {
  public:
    PictureMember(LoadMember member, const std::vector<uint8_t>& frame);
    ~PictureMember();  // stops the thread
    PictureMember(const PictureMember&) = delete;
    PictureMember& operator=(const PictureMember&) = delete;

    // Stops answering and hands the member back; throws the first error the thread met.
    LoadMember stop();

    // Pictures uploaded so far; then when the latest REQ_IMG had been read, and when its whole
    // answer had been handed to the socket.
    uint64_t answered() const { return answered_.load(); }
    Clock::time_point requestedAt() const {
        return Clock::time_point(Clock::duration(requestedAt_.load()));
    }
    Clock::time_point uploadedAt() const {
        return Clock::time_point(Clock::duration(uploadedAt_.load()));
    }

  private:
    void answer();
    uint8_t nextByte();  // from what has arrived, receiving more when it is used up

    LoadMember member_;
    std::vector<uint8_t> upload_;  // IMG_DATA, the mode byte and the frame
    uint8_t arrived_[256];         // control bytes received and not yet taken
    size_t arrivedStart_ = 0;
    size_t arrivedEnd_ = 0;
    std::atomic<Clock::rep> requestedAt_{0};
    std::atomic<Clock::rep> uploadedAt_{0};
    std::atomic<uint64_t> answered_{0};  // counted after both moments are stored
    std::atomic<bool> stopping_{false};
    std::string error_;  // written by the thread, read after it has been joined
    std::thread thread_;
};

}  // namespace relay_bench
