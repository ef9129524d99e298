// Random pictures of random sizes through the SRL encoder: its stream is the one the
// pixel-by-pixel encoder writes (or 0 exactly when that one gives up or would not fit in
// width x height bytes), it never writes at or past width x height, and it decodes back to the
// picture.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/srl.h"
#include "fuzz/picture_source.h"
#include "fuzz/srl_reference.h"

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "srl_round_trip_fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // Small pictures (under 259 pixels) as often as large ones: there the margin test comes
    // too late and only the output bound keeps the encoder inside the buffer.
    const bool small = input.ConsumeBool();
    const int32_t width = input.ConsumeIntegralInRange<int32_t>(1, small ? 24 : 320);
    const int32_t height = input.ConsumeIntegralInRange<int32_t>(1, small ? 12 : 60);
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    const std::vector<uint8_t> picture = fuzz_pictures::makePicture(input, count);

    // The screen stores the picture bottom-up.
    std::vector<uint8_t> screen(count);
    for (int32_t row = 0; row < height; ++row) {
        std::memcpy(screen.data() + static_cast<size_t>(height - 1 - row) * width,
                    picture.data() + static_cast<size_t>(row) * width, static_cast<size_t>(width));
    }

    // Exactly width x height bytes: a write at or past the end is an AddressSanitizer report.
    const auto output = std::make_unique<uint8_t[]>(count);
    const int32_t length = encodeSrl(output.get(), width, height, screen.data());

    const fuzz_reference::Stream reference = fuzz_reference::encodeSrl(picture);
    const bool fits = !reference.gaveUp && reference.highestWrite < static_cast<int64_t>(count);
    if (!fits) {
        check(length == 0, "a stream where the pixel-by-pixel encoder has none");
        return 0;
    }
    check(length == static_cast<int32_t>(reference.bytes.size()), "stream length differs");
    check(std::memcmp(output.get(), reference.bytes.data(), reference.bytes.size()) == 0,
          "stream bytes differ");
    check(length > 0 && static_cast<size_t>(length) < count + (count < 259 ? 1 : 0),
          "stream not shorter than the picture");

    // Back through the codec's own decoder, into a frame that starts out different everywhere.
    std::vector<uint8_t> decoded(count);
    for (size_t i = 0; i < count; ++i) {
        decoded[i] = static_cast<uint8_t>(~picture[i]);
    }
    LinearTarget target{decoded.data()};
    check(!decodeSrl(output.get(), length, static_cast<int32_t>(count), target),
          "round trip overflows");
    check(decoded == picture, "round trip changes the picture");
    return 0;
}
