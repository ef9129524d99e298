// Control bytes, sizes and time limits of the board's wire protocol. Drawing commands are in
// command.h; all multi-byte integers on the wire are little-endian.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr std::string_view GREETING = "atqmgkry9";

// Server to client.
inline constexpr uint8_t JOIN_BEGIN = 0x3D;    // a newcomer's join begins (to all others)
inline constexpr uint8_t JOIN_END = 0x3E;      // the join is over (to all others)
inline constexpr uint8_t REQ_IMG = 0x30;       // then the slot asked to upload the picture
inline constexpr uint8_t MEMBER_COUNT = 0x2C;  // then the low byte of the member count

// Client to server, besides the drawing commands.
inline constexpr uint8_t IMG_DATA = 0x30;  // then a picture message (see handover.cpp)

// The relayed command byte carries the sender's slot in its top two bits.
inline constexpr int SLOT_SHIFT = 6;
inline constexpr uint8_t CODE_MASK = 0x3F;

inline constexpr int POINT_SIZE = 4;  // x, y: 16-bit sign-magnitude each
inline constexpr int MAX_PAYLOAD = 4 * POINT_SIZE;
inline constexpr int MESSAGE_CAPACITY = 1 + MAX_PAYLOAD;  // the longest loop message
inline constexpr int ATTRIBUTE_BYTES = 12;  // penWidth, foreColor, backColor of 4 slots
inline constexpr int LENGTH_FIELD = 4;      // SRL length ahead of the stream

// Time limits in seconds, each for every wait for more data.
inline constexpr int32_t GREETING_LIMIT = 3;
inline constexpr int32_t PAYLOAD_LIMIT = 5;   // payloads, mode bytes, length fields
inline constexpr int32_t PICTURE_LIMIT = 30;  // picture data
// The longest a join waits for the member asked for the picture: its mode byte, then data.
inline constexpr int32_t HAND_OVER_LIMIT = PAYLOAD_LIMIT + PICTURE_LIMIT;
