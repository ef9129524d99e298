// BK_MakeGif on random screens (sizes, palettes, pixels, the padding at each row's end): giflib's
// decoder must give back exactly the screen's pixels and palette, and the encoder must stay
// inside the pixels it reads and the storage it was given.
#include <fuzzer/FuzzedDataProvider.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fake_host.h"
#include "fuzz/guarded_buffer.h"
#include "fuzz/picture_source.h"
#include "plugin/brushkit.h"

namespace {

// Aborts the run with a message, so the fuzzer records the input as a crash.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "gif_fuzz: %s\n", what);
        std::abort();
    }
}

struct MemoryReader {
    const uint8_t* bytes;
    size_t size;
    size_t at;
};

// giflib's read callback copies at most `count` bytes from where the last read stopped and returns
// how many it copied. Once the data runs out, it returns fewer, down to 0.
int readFromMemory(GifFileType* file, GifByteType* out, int count) {
    auto* reader = static_cast<MemoryReader*>(file->UserData);
    const size_t n = std::min(static_cast<size_t>(count), reader->size - reader->at);
    std::memcpy(out, reader->bytes + reader->at, n);
    reader->at += n;
    return static_cast<int>(n);
}

// Decodes with giflib and checks the image against the screen's picture and palette.
void expectDecodesTo(const uint8_t* gif, size_t size, int32_t width, int32_t height,
                     const std::vector<uint8_t>& picture, const uint8_t* palette) {
    MemoryReader reader{gif, size, 0};
    int error = 0;
    GifFileType* file = DGifOpen(&reader, readFromMemory, &error);
    check(file != nullptr, "giflib cannot open the image");
    check(DGifSlurp(file) == GIF_OK, "giflib cannot read the image");
    check(file->SWidth == width && file->SHeight == height, "screen size differs");
    check(file->ImageCount == 1, "not exactly one image");
    check(file->SColorMap != nullptr && file->SColorMap->ColorCount == 256,
          "no 256-entry global colour table");
    for (int i = 0; i < 256; ++i) {
        const GifColorType& color = file->SColorMap->Colors[i];
        // Palette entries are four bytes each, stored blue, green, red; the fourth byte is never
        // compared.
        check(color.Red == palette[4 * i + 2] && color.Green == palette[4 * i + 1] &&
                  color.Blue == palette[4 * i],
              "palette differs");
    }
    const SavedImage& image = file->SavedImages[0];
    check(image.ImageDesc.Left == 0 && image.ImageDesc.Top == 0 && image.ImageDesc.Width == width &&
              image.ImageDesc.Height == height && !image.ImageDesc.Interlace &&
              image.ImageDesc.ColorMap == nullptr,
          "image descriptor differs");
    // RasterBits is top row first, the same order as `picture`, whose row 0 was stored as the
    // screen's last line.
    check(std::memcmp(image.RasterBits, picture.data(), picture.size()) == 0, "pixels differ");
    DGifCloseFile(file, &error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Static, so the mappings are made once per process; place() re-poisons each buffer for every
    // input.
    static fuzz_host::FakeHost host;
    static fuzz_host::GuardedBuffer pixelStorage;
    static fuzz_host::GuardedBuffer paletteStorage;
    static fuzz_host::GuardedBuffer gifStorage;
    static fuzz_host::GuardedBuffer sizeStorage;

    FuzzedDataProvider input(data, size);
    const int32_t width = input.ConsumeIntegralInRange<int32_t>(1, 400);
    const int32_t height = input.ConsumeIntegralInRange<int32_t>(1, 150);
    // Rows are padded to a multiple of four bytes: a width of 5 gives a stride of 8, and a width
    // of 8 stays 8.
    const size_t stride = (static_cast<size_t>(width) + 3) & ~size_t{3};
    const int32_t errorCode = input.ConsumeIntegral<int32_t>();
    const uint8_t paddingSeed = input.ConsumeIntegral<uint8_t>();

    uint8_t* const palette = paletteStorage.place(1024);
    const std::vector<uint8_t> paletteBytes = input.ConsumeBytes<uint8_t>(1024);
    for (size_t i = 0; i < 1024; ++i) {
        // When the input runs short, the rest of the palette comes from i*13 cut to a byte; for
        // example, byte 20 becomes 260 mod 256 = 4.
        palette[i] = i < paletteBytes.size() ? paletteBytes[i] : static_cast<uint8_t>(i * 13);
    }
    const std::vector<uint8_t> picture =
        fuzz_pictures::makePicture(input, static_cast<size_t>(width) * static_cast<size_t>(height));

    // Rows bottom-up, `stride` bytes apart; the padding after each row is not part of the image.
    uint8_t* const pixels = pixelStorage.place(stride * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        // Picture row y goes to stored line height-1-y: with a height of 3, row 0 lands at offset
        // 2*stride.
        uint8_t* const line = pixels + static_cast<size_t>(height - 1 - y) * stride;
        std::memcpy(line, picture.data() + static_cast<size_t>(y) * width, width);
        // Padding differs per row and per input, so pixels taken from it instead of from the row
        // would show up in the pixel check.
        std::memset(line + width, paddingSeed + y, stride - width);
    }
    uintptr_t record[BK_SCREEN_BUFFER_WORDS] = {};
    record[BK_SCREEN_VALID] = 1;
    record[BK_SCREEN_WIDTH] = static_cast<uint32_t>(width);
    record[BK_SCREEN_HEIGHT] = static_cast<uint32_t>(height);
    record[BK_SCREEN_MODE] = BK_MODE_INDEXED;
    record[BK_SCREEN_PIXELS] = reinterpret_cast<uintptr_t>(pixels);
    record[BK_SCREEN_PALETTE] = reinterpret_cast<uintptr_t>(palette);

    // The gif storage ends at a guard page, so a write past BK_GIF_CAPACITY is caught at once.
    const size_t capacity = BK_GIF_CAPACITY(width, height);
    uint8_t* const gif = gifStorage.place(capacity);
    uint8_t* const sizeVariable = sizeStorage.place(4);
    // Arguments in the order the check below requires: the int 7, which must reach screenBuffer as
    // the id, then the gif storage, then the variable that receives the size.
    host.beginCall({{false, 7, nullptr}, {true, 0, gif}, {true, 0, sizeVariable}}, record,
                   &errorCode);
    const int32_t result = BK_MakeGif(host.context(), 0, 0, 0);

    check(result == errorCode, "result is not the host's error code");
    // Exactly one int, two variables and one screen fetch, in that order; any 'x' fails.
    check(host.calls() == "ivvs" && host.screenId() == 7, "arguments fetched out of order");
    int32_t written = 0;
    std::memcpy(&written, sizeVariable, 4);
    // A zero, negative or oversized length fails here, before giflib would read outside the
    // storage.
    check(written > 0 && static_cast<size_t>(written) <= capacity, "size outside the storage");
    expectDecodesTo(gif, static_cast<size_t>(written), width, height, picture, palette);
    return 0;
}
