// Any byte string as an SRL stream, decoded into both targets: a linear frame and a bottom-up
// screen. Both must agree pixel for pixel and on overflow with the plain reading of the format,
// leave the pixels the stream does not reach as they were, and stay inside their capacity.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/srl.h"
#include "fuzz/srl_reference.h"

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "srl_decode_fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // Widths past one segment pair (510 pixels) let spans cross several row ends.
    const int32_t width = input.ConsumeIntegralInRange<int32_t>(1, 600);
    const int32_t height = input.ConsumeIntegralInRange<int32_t>(1, 40);
    const bool negativeLength = input.ConsumeIntegralInRange<int>(0, 31) == 0;
    const uint8_t fillSeed = input.ConsumeIntegral<uint8_t>();
    const std::vector<uint8_t> stream = input.ConsumeRemainingBytes<uint8_t>();
    const int32_t length = negativeLength ? -1 - static_cast<int32_t>(stream.size())
                                          : static_cast<int32_t>(stream.size());
    const size_t capacity = static_cast<size_t>(width) * static_cast<size_t>(height);

    // Earlier contents that the stream may leave in place.
    std::vector<uint8_t> before(capacity);
    for (size_t i = 0; i < capacity; ++i) {
        before[i] = static_cast<uint8_t>(fillSeed + i * 7);
    }

    std::vector<uint8_t> expected = before;
    const bool expectedOverflow = fuzz_reference::decodeSrl(stream.data(), length, expected);

    // Exactly sized heap blocks: a write past the capacity is an AddressSanitizer report.
    const auto frame = std::make_unique<uint8_t[]>(capacity);
    std::memcpy(frame.get(), before.data(), capacity);
    LinearTarget linear{frame.get()};
    const bool linearOverflow =
        decodeSrl(stream.data(), length, static_cast<int32_t>(capacity), linear);
    check(linearOverflow == expectedOverflow, "linear target: overflow differs");
    check(std::memcmp(frame.get(), expected.data(), capacity) == 0, "linear target: pixels differ");

    // The screen holds the same picture with its rows in the opposite order.
    const auto screen = std::make_unique<uint8_t[]>(capacity);
    const auto memoryRow = [&](int32_t row) {
        return static_cast<size_t>(height - 1 - row) * static_cast<size_t>(width);
    };
    for (int32_t row = 0; row < height; ++row) {
        std::memcpy(screen.get() + memoryRow(row), before.data() + static_cast<size_t>(row) * width,
                    static_cast<size_t>(width));
    }
    BottomUpTarget bottomUp{screen.get(), width, height};
    const bool screenOverflow =
        decodeSrl(stream.data(), length, static_cast<int32_t>(capacity), bottomUp);
    check(screenOverflow == expectedOverflow, "bottom-up target: overflow differs");
    for (int32_t row = 0; row < height; ++row) {
        check(std::memcmp(screen.get() + memoryRow(row),
                          expected.data() + static_cast<size_t>(row) * width,
                          static_cast<size_t>(width)) == 0,
              "bottom-up target: pixels differ");
    }
    return 0;
}
