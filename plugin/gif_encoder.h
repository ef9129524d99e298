// Writes a host screen as a GIF87a image with the screen's palette as its global colour table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/host_context.h"

namespace brushkit {

class GifStringTable;

enum class GifOutcome {
    written,         // image and size stored
    unusableScreen,  // nothing written: no screen, not valid, wrong mode, or no picture to write
    outOfMemory,     // nothing written: no memory for the string table
};

// Writes the image into `gif` and its byte count, as a 32-bit integer, into `size`. The first
// width * height bytes of `gif` are cleared first; `gif` must hold the larger of that and the
// image (BK_GIF_CAPACITY bounds both). Screen rows are read (width + 3) & ~3 bytes apart.
GifOutcome writeGif(const ScreenBuffer& screen, void* gif, void* size);

// The LZW image data of a picture: the minimum code size byte, the data sub-blocks, the block
// terminator and the trailer. `bottomLine` points at the first pixel of the bottom line, and
// lines are `stride` bytes apart in memory, top line last. Returns the bytes written into `out`.
// Requires width and height of at least 1.
size_t compressPixels(const uint8_t* bottomLine, int32_t width, int32_t height, size_t stride,
                      GifStringTable& table, uint8_t* out);

}  // namespace brushkit
