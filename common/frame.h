// Geometry of the shared picture and the tags of its two forms on the wire and in files.
#pragma once

#include <cstdint>

inline constexpr int32_t FRAME_WIDTH = 500;
inline constexpr int32_t FRAME_HEIGHT = 250;
inline constexpr int32_t FRAME_SIZE = FRAME_WIDTH * FRAME_HEIGHT;  // bytes in a RAW frame

// Picture forms, as the mode byte of a picture message names them.
inline constexpr int32_t IMAGE_MODE_RAW = 0;  // FRAME_SIZE bytes, top row first
inline constexpr int32_t IMAGE_MODE_SRL = 1;  // SRL stream, its byte length travels beside it
