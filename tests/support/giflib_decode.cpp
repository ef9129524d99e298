/*
 * Decodes a GIF held in a caller's buffer with giflib and returns the logical screen size, the
 * global colour table as red, green, blue triples and the first image's position, size, interlace
 * flag, local-table flag and pixels. giflib pulls bytes through a memory-reader callback. On any
 * giflib error, no result is returned and the error text names the failing call.
 */
#include "support/giflib_decode.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace brushkit_test {
namespace {

// A cursor over the caller's bytes. at never exceeds size.
struct MemoryReader {
    const uint8_t* bytes;
    size_t size;
    size_t at;
};

// Copies at most the bytes left and returns a short count at the end of the data. For example,
// size 10, at 8 and count 4 copy 2.
int readFromMemory(GifFileType* file, GifByteType* out, int count) {
    auto* reader = static_cast<MemoryReader*>(file->UserData);
    const size_t n = std::min(static_cast<size_t>(count), reader->size - reader->at);
    std::memcpy(out, reader->bytes + reader->at, n);
    reader->at += n;
    return static_cast<int>(n);
}

}  // namespace

std::optional<DecodedGif> decodeGif(const uint8_t* gif, size_t size, std::string& error) {
    MemoryReader reader{gif, size, 0};
    int code = 0;
    GifFileType* file = DGifOpen(&reader, readFromMemory, &code);
    if (file == nullptr) {
        error = std::string("DGifOpen: ") + GifErrorString(code);
        return std::nullopt;
    }
    if (DGifSlurp(file) != GIF_OK) {
        error = std::string("DGifSlurp: ") + GifErrorString(file->Error);
        // The handle is closed before the error return, as on success.
        DGifCloseFile(file, &code);
        return std::nullopt;
    }
    DecodedGif decoded;
    decoded.width = file->SWidth;
    decoded.height = file->SHeight;
    decoded.imageCount = file->ImageCount;
    if (file->SColorMap != nullptr) {
        for (int i = 0; i < file->SColorMap->ColorCount; ++i) {
            const GifColorType& color = file->SColorMap->Colors[i];
            decoded.colors.insert(decoded.colors.end(), {color.Red, color.Green, color.Blue});
        }
    }
    // Only the first image is read. With no images, the image fields stay zero and pixels stays
    // empty.
    if (file->ImageCount > 0) {
        const SavedImage& image = file->SavedImages[0];
        decoded.left = image.ImageDesc.Left;
        decoded.top = image.ImageDesc.Top;
        decoded.imageWidth = image.ImageDesc.Width;
        decoded.imageHeight = image.ImageDesc.Height;
        decoded.interlaced = image.ImageDesc.Interlace;
        decoded.localColors = image.ImageDesc.ColorMap != nullptr;
        // The raster holds Width * Height bytes, one per pixel.
        const size_t count = static_cast<size_t>(image.ImageDesc.Width) *
                             static_cast<size_t>(image.ImageDesc.Height);
        decoded.pixels.assign(image.RasterBits, image.RasterBits + count);
    }
    DGifCloseFile(file, &code);
    return decoded;
}

}  // namespace brushkit_test
