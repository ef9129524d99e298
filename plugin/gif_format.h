// The GIF87a layout that the encoder writes and the LZW constants of its code stream.
#pragma once

#include <cstdint>

namespace brushkit {

inline constexpr char GIF_SIGNATURE[] = "GIF87a";  // 6 bytes, no terminator written
inline constexpr int32_t GIF_SIGNATURE_SIZE = 6;

// Logical screen descriptor at offset 6: width, height, flags, background, aspect ratio.
inline constexpr int32_t GIF_SCREEN_DESCRIPTOR_OFFSET = 6;
// Global colour table present, 8 bits per primary, not sorted, 256 entries.
inline constexpr uint8_t GIF_SCREEN_FLAGS = 0xF7;
inline constexpr int32_t GIF_COLOR_TABLE_OFFSET = 13;
inline constexpr int32_t GIF_COLORS = 256;
inline constexpr int32_t GIF_PALETTE_ENTRY_SIZE = 4;  // host palette: blue, green, red, reserved

// Image descriptor at offset 781: separator, left, top, width, height, flags.
inline constexpr int32_t GIF_IMAGE_DESCRIPTOR_OFFSET = GIF_COLOR_TABLE_OFFSET + 3 * GIF_COLORS;
inline constexpr uint8_t GIF_IMAGE_SEPARATOR = 0x2C;
inline constexpr uint8_t GIF_IMAGE_FLAGS = 0x00;  // no local colour table, not interlaced

// The image data starts with the minimum code size byte, then come the data sub-blocks.
inline constexpr int32_t GIF_IMAGE_DATA_OFFSET = GIF_IMAGE_DESCRIPTOR_OFFSET + 10;
inline constexpr int32_t GIF_SUB_BLOCK_MAX = 255;  // data bytes in a full sub-block
inline constexpr uint8_t GIF_BLOCK_TERMINATOR = 0x00;
inline constexpr uint8_t GIF_TRAILER = 0x3B;

// Largest width and height the 16-bit fields can hold.
inline constexpr int32_t GIF_MAX_DIMENSION = 65535;

inline constexpr int32_t LZW_MIN_CODE_SIZE = 8;
inline constexpr uint32_t LZW_CLEAR_CODE = 256;
inline constexpr uint32_t LZW_END_CODE = 257;
inline constexpr uint32_t LZW_FIRST_CODE = 258;   // first code given to a table entry
inline constexpr uint32_t LZW_CODE_LIMIT = 4096;  // codes are below this
inline constexpr int32_t LZW_INITIAL_WIDTH = 9;
inline constexpr int32_t LZW_MAX_WIDTH = 12;

}  // namespace brushkit
