// Bitmap snapshots of the board: a template file (bitmap headers and colour table) followed by
// the picture's rows, bottom row first. A snapshot never replaces an existing file, and a
// snapshot that cannot be completed leaves no file behind.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

inline constexpr const char* SNAPSHOT_TEMPLATE = "template.bmp";
inline constexpr const char* SNAPSHOT_EXTENSION = "bmp";

// What became of one snapshot. The caller reports it; this module prints nothing.
struct SnapshotOutcome {
    enum class Rows { none, fromRaw, fromSrl };

    std::string path;        // the file written; empty when no snapshot was saved
    Rows rows = Rows::none;  // how the picture's rows were written (none: template only)
    std::string failure;     // when `path` is empty, why, e.g. "cannot read template.bmp: ..."
};

// Writes the picture `image` in form `mode` to a new file named after `time` (see
// createTimestampedFile, extension "bmp") in the current directory.
//   IMAGE_MODE_RAW: `image` is a FRAME_SIZE-byte RAW frame.
//   IMAGE_MODE_SRL: the first `imageLength` bytes of `image` (0 to FRAME_SIZE) are an SRL
//     stream; pixels beyond the stream are 0 and pixels beyond the frame are dropped.
//   Any other mode: the file holds the template only.
// The template is read whole before anything is created, and a file whose writes fail is
// removed. Allocates one FRAME_SIZE-byte decode frame on the heap for IMAGE_MODE_SRL.
SnapshotOutcome saveSnapshot(int32_t mode, const uint8_t* image, int32_t imageLength,
                             const std::tm& time, const char* templatePath = SNAPSHOT_TEMPLATE);
// The same, named after the current local time.
SnapshotOutcome saveSnapshot(int32_t mode, const uint8_t* image, int32_t imageLength);
