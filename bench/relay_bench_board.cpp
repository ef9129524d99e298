// Joins, leaves and picture answers of the relay benchmark's members. Every expected reply is
// checked byte for byte, so a benchmark that runs has also seen the protocol work.
#include "relay_bench_board.h"

#include <sys/socket.h>

#include <algorithm>
#include <string_view>

#include "common/frame.h"
#include "server/command.h"
#include "server/protocol.h"

namespace relay_bench {

namespace {

// A picture message whose mode is neither RAW nor SRL carries no picture data.
constexpr uint8_t NO_PICTURE_MODE = 2;
// This is how often the answering thread stops waiting to check stopping_. It bounds how long
// stop() and the destructor wait.
constexpr auto STOP_CHECK = std::chrono::milliseconds(20);

void skipBytes(const Socket& socket, size_t count, Clock::time_point deadline) {
    std::vector<uint8_t> sink(count);
    readExact(socket, sink.data(), sink.size(), deadline);
}

void sendBytes(const Socket& socket, std::initializer_list<uint8_t> bytes) {
    sendAll(socket, bytes.begin(), bytes.size());
}

}  // namespace

// One deadline covers the whole join. The newcomer sends the greeting, every member sees
// JOIN_BEGIN, the newcomer reads its slot and attributes, the highest-slot member answers REQ_IMG,
// and then JOIN_END and MEMBER_COUNT follow. A reply that differs or comes late throws.
LoadMember joinNewcomer(uint16_t port, const std::vector<LoadMember>& members) {
    LoadMember newcomer{connectLoopback(port), 0, {}};
    const auto deadline = Clock::now() + REPLY_LIMIT;
    sendAll(newcomer.socket, reinterpret_cast<const uint8_t*>(GREETING.data()), GREETING.size());
    for (const LoadMember& member : members) {
        expectBytes(member.socket, {JOIN_BEGIN}, deadline, "JOIN_BEGIN");
    }
    newcomer.slot = readByte(newcomer.socket, deadline);
    // Slots run from 0 to 3, so any higher value means no slot was free.
    if (newcomer.slot >= 4) {
        throw BenchError("the board was full for the newcomer");
    }
    skipBytes(newcomer.socket, ATTRIBUTE_BYTES, deadline);
    uint8_t asked = 0;  // the taken slot with the highest number
    for (const LoadMember& member : members) {
        asked = std::max(asked, member.slot);
    }
    // Every member receives REQ_IMG naming the highest slot, but only that member answers, and it
    // sends a mode without picture data.
    if (!members.empty()) {
        for (const LoadMember& member : members) {
            expectBytes(member.socket, {REQ_IMG, asked}, deadline, "REQ_IMG");
        }
        for (const LoadMember& member : members) {
            if (member.slot == asked) {
                sendBytes(member.socket, {IMG_DATA, NO_PICTURE_MODE});
            }
        }
    }
    const uint8_t mode = readByte(newcomer.socket, deadline);
    // On an empty board the newcomer gets a RAW frame, whose bytes are skipped. Otherwise it gets
    // the mode the asked member sent.
    const uint8_t expectedMode = members.empty() ? IMAGE_MODE_RAW : NO_PICTURE_MODE;
    if (mode != expectedMode) {
        throw BenchError("newcomer got picture mode " + std::to_string(mode));
    }
    if (mode == IMAGE_MODE_RAW) {
        skipBytes(newcomer.socket, FRAME_SIZE, deadline);
    }
    for (const LoadMember& member : members) {
        expectBytes(member.socket, {JOIN_END}, deadline, "JOIN_END");
    }
    // The count includes the newcomer, and it must reach the old members and the newcomer alike.
    const uint8_t memberCount = static_cast<uint8_t>(members.size() + 1);
    for (const LoadMember& member : members) {
        expectBytes(member.socket, {MEMBER_COUNT, memberCount}, deadline, "MEMBER_COUNT");
    }
    expectBytes(newcomer.socket, {MEMBER_COUNT, memberCount}, deadline, "MEMBER_COUNT");
    return newcomer;
}

// Joining members one at a time onto a fresh board must give slots 0, 1, 2 and so on in order. Any
// other slot throws.
std::vector<LoadMember> joinMembers(uint16_t port, int count) {
    std::vector<LoadMember> members;
    for (int joined = 0; joined < count; ++joined) {
        LoadMember newcomer = joinNewcomer(port, members);
        if (newcomer.slot != joined) {
            throw BenchError("newcomer got slot " + std::to_string(newcomer.slot));
        }
        members.push_back(std::move(newcomer));
    }
    return members;
}

// Members leave in index order, and each close is awaited before the next CUT. After return the
// vector is empty.
void leaveBoard(std::vector<LoadMember>& members) {
    for (size_t i = 0; i < members.size(); ++i) {
        const Socket& socket = members[i].socket;
        if (i + 1 == members.size()) {
            sendBytes(socket, {CUT, NO_PICTURE_MODE});  // the last member leaves its picture
        } else {
            sendBytes(socket, {CUT});
        }
        if (!waitForClose(socket, Clock::now() + REPLY_LIMIT)) {
            throw BenchError("the server did not close a connection after CUT");
        }
    }
    members.clear();
}

// The reference relays send only a slot byte on connect, so no greeting is sent and no join is
// checked.
std::vector<LoadMember> connectTrivialMembers(uint16_t port, int count) {
    std::vector<LoadMember> members;
    for (int i = 0; i < count; ++i) {
        LoadMember member{connectLoopback(port), 0, {}};
        member.slot = readByte(member.socket, Clock::now() + REPLY_LIMIT);
        members.push_back(std::move(member));
    }
    return members;
}

// The upload (IMG_DATA, RAW and the frame) is built once, before the thread starts, because the
// thread sends it on every request.
PictureMember::PictureMember(LoadMember member, const std::vector<uint8_t>& frame)
    : member_(std::move(member)) {
    upload_.reserve(2 + frame.size());
    upload_.push_back(IMG_DATA);
    upload_.push_back(IMAGE_MODE_RAW);
    upload_.insert(upload_.end(), frame.begin(), frame.end());
    thread_ = std::thread([this] { answer(); });
}

// Setting stopping_ ends the loop within about STOP_CHECK. Any recorded error is dropped here, and
// only stop() reports it.
PictureMember::~PictureMember() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

// The thread's error is thrown in the caller's thread. Without one, the connection is handed back
// for leaveBoard.
LoadMember PictureMember::stop() {
    stopping_ = true;
    thread_.join();
    if (!error_.empty()) {
        throw BenchError("picture member: " + error_);
    }
    return std::move(member_);
}

// Bytes already buffered are handled without waiting. A wait that times out only goes back to
// check stopping_.
void PictureMember::answer() {
    try {
        while (!stopping_) {
            if (arrivedStart_ == arrivedEnd_ &&
                !waitReadable(member_.socket, Clock::now() + STOP_CHECK)) {
                continue;
            }
            const uint8_t code = nextByte();
            if (code == REQ_IMG) {
                if (nextByte() != member_.slot) {
                    throw BenchError("REQ_IMG for another slot");
                }
                // Both times are stored as raw clock tick counts.
                requestedAt_ = Clock::now().time_since_epoch().count();
                sendAll(member_.socket, upload_.data(), upload_.size());
                uploadedAt_ = Clock::now().time_since_epoch().count();
                // The count rises only after both times are written, and timeOneJoin waits on the
                // count before reading them.
                ++answered_;
            } else if (code == MEMBER_COUNT) {
                nextByte();
            } else if (code != JOIN_BEGIN && code != JOIN_END) {
                throw BenchError("unexpected byte " + std::to_string(code));
            }
        }
    } catch (const BenchError& error) {
        error_ = error.what();
    }
}

// One recv can bring several messages. The buffered bytes are handed out first, and the socket is
// read again only when they run out.
uint8_t PictureMember::nextByte() {
    if (arrivedStart_ == arrivedEnd_) {
        // Once a message's first byte has arrived, its remaining bytes must follow within
        // REPLY_LIMIT.
        if (!waitReadable(member_.socket, Clock::now() + REPLY_LIMIT)) {
            throw BenchError("a control message stopped halfway");
        }
        const ssize_t n = ::recv(member_.socket.fd(), arrived_, sizeof arrived_, 0);
        if (n <= 0) {
            throw BenchError("the server closed the member's connection");
        }
        arrivedStart_ = 0;
        arrivedEnd_ = static_cast<size_t>(n);
    }
    return arrived_[arrivedStart_++];
}

}  // namespace relay_bench
