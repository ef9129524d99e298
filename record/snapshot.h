// Bitmap snapshots of the board: a template file (bitmap headers and colour table) followed by
// the picture's rows, bottom row first. A snapshot never replaces an existing file, and a
// snapshot that cannot be completed leaves no file behind.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

inline constexpr const char* SNAPSHOT_TEMPLATE = "template.bmp";
inline constexpr const char* SNAPSHOT_EXTENSION = "bmp";

// Writes the picture `image` in form `mode` to a new file named after `time` (see
// createTimestampedFile, extension "bmp") in the current directory.
//   IMAGE_MODE_RAW: `image` is a FRAME_SIZE-byte RAW frame.
//   IMAGE_MODE_SRL: the first `imageLength` bytes of `image` (0 to FRAME_SIZE) are an SRL
//     stream; pixels beyond the stream are 0 and pixels beyond the frame are dropped.
//   Any other mode: the file holds the template only.
// The template is read whole before anything is created. With `debug`, prints "save BMP (RAW)"
// or "save BMP (SRL)" on standard output. Returns the name written, or an empty string when no
// snapshot was saved; the reason then goes to standard error as one line.
// Allocates one FRAME_SIZE-byte decode frame on the heap for IMAGE_MODE_SRL.
std::string saveSnapshot(int32_t mode, const uint8_t* image, int32_t imageLength, bool debug,
                         const std::tm& time, const char* templatePath = SNAPSHOT_TEMPLATE);
// The same, named after the current local time.
std::string saveSnapshot(int32_t mode, const uint8_t* image, int32_t imageLength, bool debug);
