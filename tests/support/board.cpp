// Scenario helpers over a running server and its members.
#include "support/board.h"

namespace board_test {

// Rebuilds the picture message from a join reply so it can be compared byte for byte with
// heldPicture_. Mode 1 puts the 4-byte little-endian SRL length between the mode byte and the
// stream. Every other mode gets only the mode byte and the picture, which matches rawPicture's
// 0x00 followed by the frame.
Bytes pictureMessage(const JoinReply& reply) {
    if (reply.mode == 1) {
        return concat({{reply.mode}, le32(reply.srlLength), reply.picture});
    }
    return concat({{reply.mode}, reply.picture});
}

void beginJoin(BoardClient& newcomer, uint16_t port, BoardClient& asked, uint8_t askedSlot,
               std::source_location where) {
    newcomer.connect(port, where);
    newcomer.greet(where);
    // JOIN_BEGIN followed by REQ_IMG and the asked slot, read as one 3-byte expectation.
    asked.expectBytes({0x3D, 0x30, askedSlot}, REPLY_TIMEOUT, where);
}

Board::Board(const std::vector<std::string>& args, std::source_location where) {
    server_.startListening(args, where);
}

// failAt stops the scenario here, so the dereference below is reached only for a taken slot in
// range.
BoardClient& Board::member(int slot, std::source_location where) {
    if (slot < 0 || slot >= static_cast<int>(members_.size()) || !members_[slot]) {
        failAt(where, "no member in slot " + std::to_string(slot));
    }
    return *members_[slot];
}

int Board::memberCount() const {
    int count = 0;
    for (const auto& m : members_) {
        count += m ? 1 : 0;
    }
    return count;
}

BoardClient& Board::joinMember(std::source_location where) {
    int freeSlot = -1;
    int askedSlot = -1;
    // After the scan, freeSlot is the lowest empty slot and askedSlot is the highest taken one.
    // For example, with slots 0 and 2 taken, freeSlot is 1 and askedSlot is 2.
    for (int slot = 0; slot < static_cast<int>(members_.size()); ++slot) {
        if (members_[slot]) {
            askedSlot = slot;
        } else if (freeSlot < 0) {
            freeSlot = slot;
        }
    }
    if (freeSlot < 0) {
        failAt(where, "joinMember on a full board");
    }
    auto newcomer = std::make_unique<BoardClient>();
    newcomer->connect(server_.port(), where);
    newcomer->greet(where);
    expectAtEveryMember({JOIN_BEGIN}, where);
    // On an empty board nobody is asked, and the newcomer must receive whatever heldPicture_
    // already holds: the blank RAW frame or the last leaver's picture.
    if (askedSlot >= 0) {
        expectAtEveryMember({REQ_IMG, static_cast<uint8_t>(askedSlot)}, where);
        members_[askedSlot]->sendImgData(rawPicture(frame), where);
        heldPicture_ = rawPicture(frame);
    }
    lastJoin_ = newcomer->readJoin(REPLY_TIMEOUT, where);
    if (lastJoin_.slot != freeSlot) {
        failAt(where, "the newcomer got slot " + std::to_string(lastJoin_.slot) +
                          ", expected the lowest free slot " + std::to_string(freeSlot));
    }
    const std::string mismatch = describeMismatch(heldPicture_, pictureMessage(lastJoin_));
    if (!mismatch.empty()) {
        failAt(where, "the newcomer did not receive the held picture: " + mismatch);
    }
    // The newcomer is not stored in members_ yet, so it is added by hand.
    const int count = memberCount() + 1;
    if (lastJoin_.count != count) {
        failAt(where, "the join announced " + std::to_string(lastJoin_.count) +
                          " members, expected " + std::to_string(count));
    }
    // The newcomer is not yet in members_, so only the earlier members are checked here. The
    // newcomer's count was already read inside readJoin.
    expectAtEveryMember({JOIN_END, MEMBER_COUNT, static_cast<uint8_t>(count)}, where);
    members_[freeSlot] = std::move(newcomer);
    return *members_[freeSlot];
}

void Board::cut(int slot, const Bytes& finalPicture, std::source_location where) {
    BoardClient& leaver = member(slot, where);
    leaver.sendCut(finalPicture, where);
    // The leaver is still stored, so it is subtracted. When it was the only member, its final
    // picture becomes what the next newcomer must receive.
    const int remaining = memberCount() - 1;
    if (remaining == 0) {
        heldPicture_ = finalPicture;
    }
    for (int other = 0; other < static_cast<int>(members_.size()); ++other) {
        if (other != slot && members_[other]) {
            members_[other]->expectCount(remaining, where);
        }
    }
    // The slot is cleared only after the server has closed the leaver's connection.
    leaver.expectClosed(REPLY_TIMEOUT, where);
    members_[slot].reset();
}

void Board::drop(int slot, std::source_location where) {
    member(slot, where).close();
    // Unlike cut, the slot is cleared before counting, so memberCount already excludes the dropped
    // member.
    members_[slot].reset();
    const int remaining = memberCount();
    for (const auto& other : members_) {
        if (other) {
            other->expectCount(remaining, where);
        }
    }
}

void Board::relay(int slot, uint8_t code, const Bytes& payload, std::source_location where) {
    member(slot, where).sendCommand(code, payload, where);
    // The sender itself is included and must receive its own command stamped with its slot.
    for (const auto& m : members_) {
        if (m) {
            m->expectRelayed(slot, code, payload, where);
        }
    }
}

void Board::expectAtEveryMember(const Bytes& bytes, std::source_location where) {
    for (const auto& m : members_) {
        if (m) {
            m->expectBytes(bytes, REPLY_TIMEOUT, where);
        }
    }
}

}  // namespace board_test
