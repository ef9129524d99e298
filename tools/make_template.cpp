// Writes the snapshot template: the bitmap headers of a 500 x 250, 8-bit, bottom-up picture and
// the board palette as its colour table, with no pixel data. The snapshot writer appends the rows.
// Usage: make_template <output path>. The committed data/template.bmp is this program's output;
// regenerate it whenever the palette changes.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/frame.h"
#include "common/palette.h"

namespace {

constexpr uint32_t FILE_HEADER_SIZE = 14;
constexpr uint32_t INFO_HEADER_SIZE = 40;  // BITMAPINFOHEADER
constexpr uint32_t COLOR_TABLE_SIZE = PALETTE_SIZE * 4;
constexpr uint32_t TEMPLATE_SIZE = FILE_HEADER_SIZE + INFO_HEADER_SIZE + COLOR_TABLE_SIZE;
constexpr uint16_t BITS_PER_PIXEL = 8;
constexpr uint32_t PIXELS_PER_METRE = 2835;  // 72 dots per inch

void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value));
    put16(out, static_cast<uint16_t>(value >> 16));
}

std::vector<uint8_t> bitmapTemplate() {
    std::vector<uint8_t> out;
    // File header. The pixel rows start right after the template.
    out.push_back('B');
    out.push_back('M');
    put32(out, TEMPLATE_SIZE + FRAME_SIZE);  // file size
    put32(out, 0);                           // reserved
    put32(out, TEMPLATE_SIZE);               // pixel data offset
    // Information header. A positive height means rows are stored bottom-up.
    put32(out, INFO_HEADER_SIZE);
    put32(out, FRAME_WIDTH);
    put32(out, FRAME_HEIGHT);
    put16(out, 1);  // planes
    put16(out, BITS_PER_PIXEL);
    put32(out, 0);           // no compression
    put32(out, FRAME_SIZE);  // pixel data size; 500-byte rows need no padding
    put32(out, PIXELS_PER_METRE);
    put32(out, PIXELS_PER_METRE);
    put32(out, PALETTE_SIZE);  // colours used
    put32(out, 0);             // all colours important
    for (const PaletteColor& color : PALETTE) {
        out.push_back(color.blue);
        out.push_back(color.green);
        out.push_back(color.red);
        out.push_back(0);
    }
    return out;
}

static_assert(FRAME_WIDTH % 4 == 0, "bitmap rows must need no padding");

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output path>\n", argv[0]);
        return 2;
    }
    const std::vector<uint8_t> bytes = bitmapTemplate();
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
