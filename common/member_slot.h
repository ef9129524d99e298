// The pen state of one member slot, shared by the board, the join and the drawing-log header.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int MEMBER_SLOTS = 4;
inline constexpr uint8_t NO_SLOT = MEMBER_SLOTS;  // slot number meaning "none" / "board full"

struct MemberSlot {
    uint8_t free = 1;  // 1: nobody holds the slot
    uint8_t foreColor = 255;
    uint8_t backColor = 0;
    uint8_t penWidth = 1;
};

using MemberSlots = std::array<MemberSlot, MEMBER_SLOTS>;
