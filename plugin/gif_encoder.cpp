// The GIF encoder: the headers, the colour table, and the LZW loop over the pixels. Bytes reach
// the output only through the bit packer and the sub-block writer.
#include "plugin/gif_encoder.h"

#include <algorithm>
#include <bit>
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

// Runs shorter than this many pixels are cheaper to follow one lookup at a time.
constexpr int32_t LONG_RUN = 8;

// True when the LONG_RUN bytes at `from` all equal `value`. Requires LONG_RUN readable bytes.
bool startsLongRun(const uint8_t* from, uint8_t value) {
    uint64_t word;
    std::memcpy(&word, from, sizeof word);
    return word == 0x0101010101010101u * value;
}

// The number of bytes equal to `value` at the start of `from`, looking at most `available`.
int32_t equalPixels(const uint8_t* from, int32_t available, uint8_t value) {
    int32_t count = 0;
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t pattern = 0x0101010101010101u * value;
        for (; available - count >= 8; count += 8) {
            uint64_t word;
            std::memcpy(&word, from + count, sizeof word);
            if (word != pattern) {
                return count + std::countr_zero(word ^ pattern) / 8;
            }
        }
    }
    while (count < available && from[count] == value) {
        ++count;
    }
    return count;
}

struct RunTaken {
    int32_t taken;    // pixels taken
    uint32_t length;  // the length of the run that is now the current string
    uint32_t code;    // its code
};

// The current string is `pixel` repeated `length` times, and a long run of that pixel goes on
// at `from`. The table holds every shorter run of the pixel, so the pixels up to the longest one
// it holds are taken without a lookup each; the pixel after them goes through the lookup and is
// emitted. Kept out of line: the main loop runs faster without it.
[[gnu::noinline]] RunTaken takeRun(GifStringTable& table, const uint8_t* from, int32_t available,
                                   uint8_t pixel, uint32_t length) {
    const uint32_t longest = table.longestRun(pixel, length + static_cast<uint32_t>(available));
    const int32_t taken = equalPixels(from, static_cast<int32_t>(longest - length), pixel);
    const uint32_t reached = length + static_cast<uint32_t>(taken);
    return {taken, reached, table.runCode(pixel, reached)};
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

    // Emits `known`, the longest string in the table that the pixels go on with, and adds it
    // extended by `pixel`; `last` is the last pixel of `known`. The string that would take code
    // 4096 restarts the table instead. The width grows once a code that needs the next bit is in
    // the table; the decoder, one entry behind, widens at the same code.
    const auto emit = [&](uint32_t known, uint8_t last, uint8_t pixel) {
        packer.put(known, codeWidth);
        if (table.full()) {
            table.clear();
            packer.put(LZW_CLEAR_CODE, LZW_MAX_WIDTH);
            codeWidth = LZW_INITIAL_WIDTH;
        } else if ((table.addAfter(known, last, pixel) >> codeWidth) != 0) {
            ++codeWidth;
        }
    };

    // `current` is the code of the pixels that no emitted code covers yet; it is always in the
    // table, and `previous`, the pixel before the next one, is its last pixel. When a run taken
    // in one line reaches its end, `lineEndRun` is the run's length and `runPixel` its pixel, so
    // the next line can go on with the run; otherwise it is 0.
    const uint8_t* top = bottomLine + static_cast<size_t>(height - 1) * stride;
    uint32_t current = top[0];
    uint8_t previous = top[0];
    uint8_t runPixel = 0;
    uint32_t lineEndRun = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* line = bottomLine + static_cast<size_t>(height - 1 - y) * stride;
        int32_t x = y == 0 ? 1 : 0;
        if (lineEndRun != 0 && width >= LONG_RUN && startsLongRun(line, runPixel)) {
            const RunTaken run = takeRun(table, line, width, runPixel, lineEndRun);
            x = run.taken;
            current = run.code;
            lineEndRun = x == width ? run.length : 0;
            if (lineEndRun != 0) {
                continue;
            }
        }
        lineEndRun = 0;
        while (x < width) {
            const uint8_t pixel = line[x++];
            const uint32_t longer = table.findAfter(current, previous, pixel);
            const uint8_t last = previous;
            previous = pixel;
            if (longer != 0) {
                current = longer;
                continue;
            }
            emit(current, last, pixel);
            current = pixel;
            if (width - x >= LONG_RUN && startsLongRun(line + x, pixel)) {
                const RunTaken run = takeRun(table, line + x, width - x, pixel, 1);
                x += run.taken;
                current = run.code;
                if (x == width) {
                    runPixel = pixel;
                    lineEndRun = run.length;
                }
            }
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
    const size_t dataSize = compressPixels(screen.pixels, screen.width, screen.height, stride,
                                           *table, out + GIF_IMAGE_DATA_OFFSET);
    storeInt32(size, static_cast<int32_t>(GIF_IMAGE_DATA_OFFSET + dataSize));
    return GifOutcome::written;
}

}  // namespace brushkit
