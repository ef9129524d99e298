// The GIF encoder: the headers, the colour table, and the LZW loop over the pixels. Bytes reach
// the output only through the bit packer and the sub-block writer.
#include "plugin/gif_encoder.h"

#include <cstring>

#include "plugin/brushkit.h"
#include "plugin/gif_bit_packer.h"
#include "plugin/gif_format.h"
#include "plugin/gif_string_table.h"
#include "plugin/gif_sub_block_writer.h"

namespace brushkit {
namespace {

void putLittle16(uint8_t* at, int32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

bool isUsable(const ScreenBuffer& screen) {
    return screen.exists && screen.valid != 0 && screen.mode == BK_MODE_INDEXED &&
           screen.pixels != nullptr && screen.palette != nullptr && screen.width > 0 &&
           screen.height > 0 && screen.width <= GIF_MAX_DIMENSION &&
           screen.height <= GIF_MAX_DIMENSION &&
           BK_GIF_CAPACITY(screen.width, screen.height) <= static_cast<size_t>(INT32_MAX);
}

void writeHeaders(const ScreenBuffer& screen, uint8_t* gif) {
    std::memcpy(gif, GIF_SIGNATURE, GIF_SIGNATURE_SIZE);
    uint8_t* descriptor = gif + GIF_SCREEN_DESCRIPTOR_OFFSET;
    putLittle16(descriptor, screen.width);
    putLittle16(descriptor + 2, screen.height);
    descriptor[4] = GIF_SCREEN_FLAGS;
    descriptor[5] = 0;  // background colour index
    descriptor[6] = 0;  // no aspect ratio given

    uint8_t* color = gif + GIF_COLOR_TABLE_OFFSET;
    for (int32_t i = 0; i < GIF_COLORS; ++i) {
        const uint8_t* entry = screen.palette + i * GIF_PALETTE_ENTRY_SIZE;
        color[3 * i] = entry[2];
        color[3 * i + 1] = entry[1];
        color[3 * i + 2] = entry[0];
    }

    uint8_t* image = gif + GIF_IMAGE_DESCRIPTOR_OFFSET;
    image[0] = GIF_IMAGE_SEPARATOR;
    putLittle16(image + 1, 0);
    putLittle16(image + 3, 0);
    putLittle16(image + 5, screen.width);
    putLittle16(image + 7, screen.height);
    image[9] = GIF_IMAGE_FLAGS;
}

}  // namespace

size_t compressPixels(const uint8_t* bottomLine, int32_t width, int32_t height, size_t stride,
                      GifStringTable& table, uint8_t* out) {
    out[0] = LZW_MIN_CODE_SIZE;
    GifSubBlockWriter blocks(out + 1);
    GifBitPacker packer(blocks);
    int32_t codeWidth = LZW_INITIAL_WIDTH;
    packer.put(LZW_CLEAR_CODE, codeWidth);

    // `current` is the code of the pixels no emitted code covers yet; it is always in the table.
    uint32_t current = bottomLine[static_cast<size_t>(height - 1) * stride];
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* line = bottomLine + static_cast<size_t>(height - 1 - y) * stride;
        for (int32_t x = y == 0 ? 1 : 0; x < width; ++x) {
            const uint8_t pixel = line[x];
            const uint32_t longer = table.find(current, pixel);
            if (longer != 0) {
                current = longer;
                continue;
            }
            packer.put(current, codeWidth);
            if (table.full()) {
                // The string that would take code 4096 restarts the table instead.
                table.clear();
                packer.put(LZW_CLEAR_CODE, LZW_MAX_WIDTH);
                codeWidth = LZW_INITIAL_WIDTH;
            } else if ((table.add(current, pixel) >> codeWidth) != 0) {
                // Widen once a code that needs the next bit is in the table; the decoder, one
                // entry behind, widens at the same code.
                ++codeWidth;
            }
            current = pixel;
        }
    }
    packer.put(current, codeWidth);
    packer.put(LZW_END_CODE, codeWidth);
    packer.finish();
    return 1 + blocks.close();
}

GifOutcome writeGif(const ScreenBuffer& screen, void* gif, void* size) {
    if (gif == nullptr || size == nullptr || !isUsable(screen)) {
        return GifOutcome::unusableScreen;
    }
    const std::unique_ptr<GifStringTable> table = GifStringTable::create();
    if (!table) {
        return GifOutcome::outOfMemory;
    }
    auto* out = static_cast<uint8_t*>(gif);
    std::memset(out, 0, screen.pixelCount());
    writeHeaders(screen, out);
    const size_t stride = (static_cast<size_t>(screen.width) + 3) & ~static_cast<size_t>(3);
    const size_t dataSize =
        compressPixels(screen.pixels, screen.width, screen.height, stride, *table,
                       out + GIF_IMAGE_DATA_OFFSET);
    storeInt32(size, static_cast<int32_t>(GIF_IMAGE_DATA_OFFSET + dataSize));
    return GifOutcome::written;
}

}  // namespace brushkit
