// Layout of a drawing-log file, shared by the writer and by anything that reads logs back.
// Multi-byte numbers are little-endian.
#pragma once

#include <cstdint>

// Header: magic and version, picture size, then every slot's pens as three 2-byte records.
inline constexpr char LOG_MAGIC[3] = {'D', 'W', 'L'};
inline constexpr uint8_t LOG_VERSION = 0x02;
inline constexpr int LOG_PEN_RECORDS_OFFSET = 8;
inline constexpr int LOG_SLOT_PEN_BYTES = 6;  // width, fore colour, back colour records
inline constexpr int LOG_HEADER_SIZE = 32;

// The pen records of the header have the form of the relayed pen-attribute commands: the
// command code with the slot number in the top two bits, then the value.
inline constexpr uint8_t LOG_PEN_WIDTH_CODE = 0x20;
inline constexpr uint8_t LOG_FORE_COLOR_CODE = 0x2A;
inline constexpr uint8_t LOG_BACK_COLOR_CODE = 0x2B;
inline constexpr int LOG_SLOT_SHIFT = 6;

// After the header, records follow back to back: one relayed drawing message each, exactly as
// broadcast, with no count, separator or end marker.

inline constexpr const char* LOG_EXTENSION = "dwl";
