// Every export through a fake host with random argument values and screen records: null
// variables and screens, odd sizes, coordinates anywhere. Each host buffer is exactly as large
// as the export may use and sits between an inaccessible page and poisoned memory; after the
// call every buffer must hold what a plain model of the export says, the result must follow the
// result convention, and the arguments must have been fetched in the documented order.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fake_host.h"
#include "fuzz/guarded_buffer.h"
#include "fuzz/srl_reference.h"
#include "plugin/brushkit.h"

namespace {

using fuzz_host::Argument;
using fuzz_host::GuardedBuffer;
using Bytes = std::vector<uint8_t>;

// Aborting makes the fuzzer record the input as a crash, and the message names the expectation
// that failed.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "exports_fuzz: %s\n", what);
        std::abort();
    }
}

// Compares only bytes.size() bytes of memory, so an empty expectation always holds.
bool holds(const uint8_t* memory, const Bytes& bytes) {
    return std::equal(bytes.begin(), bytes.end(), memory);
}

// Pixel memory is kept small enough for many executions a second.
constexpr int64_t PIXEL_LIMIT = int64_t{1} << 18;

// Each enumerator is the index of its export in EXPORTS; EXPORT_COUNT sizes that array and bounds
// the pick of the export to test.
enum Export {
    GET_DLL_VERSION,
    GET_PALETTE_CODE,
    BUFFER_CLEAR,
    GET_FILEDATA,
    GET_IMAGE,
    LOAD_FILEDATA,
    MAKE_SRLE,
    LOAD_RUN_LENGTH_DATA,
    MAKE_GIF,
    EXPORT_COUNT
};

constexpr BK_Export EXPORTS[EXPORT_COUNT] = {
    BK_GetDllVersion, BK_GetPaletteCode, BK_BufferClear,       BK_GetFiledata, BK_GetImage,
    BK_LoadFiledata,  BK_MakeSRLE,       BK_LoadRunLengthData, BK_MakeGif};

// A quarter of picks come from the interesting values, a quarter are any 32-bit value, and half
// (cases 2 and 3) lie in -40..300.
int32_t anyInt(FuzzedDataProvider& input) {
    // clang-format off
    static constexpr int32_t INTERESTING[] = {
        0, 1, 2, 3, 4, 5, 7, 8, 63, 64,                           // small
        255, 256, 257, 258, 259, 500,                             // codec limits
        46341, 65535, 65536, 0x40000000,                          // products that overflow
        INT32_MAX, INT32_MAX - 1, INT32_MIN, INT32_MIN + 1, -1, -2, -255, -256};
    // clang-format on
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return input.PickValueInArray(INTERESTING);
        case 1:
            return input.ConsumeIntegral<int32_t>();
        default:
            return input.ConsumeIntegralInRange<int32_t>(-40, 300);
    }
}

// An integer record word: the low 32 bits count, the high ones carry noise.
uintptr_t intWord(int32_t value, uint32_t noise) {
    // Only the low 32 bits hold the value, so an export that reads the whole word picks up the
    // noise and disagrees with the model.
    uintptr_t word = static_cast<uint32_t>(value);
    if constexpr (sizeof(uintptr_t) > 4) {
        word |= static_cast<uintptr_t>(noise) << 32;
    }
    return word;
}

// The test's own description of the screen record; both the record words and every expected
// outcome are derived from it.
struct Screen {
    bool exists = false;
    uint32_t valid = 0;
    uint32_t mode = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool pixelsGiven = false;
    bool paletteGiven = false;

    // The product test keeps a count such as 65536 x 65536 out of int32.
    bool hasPixels() const {
        return exists && pixelsGiven && width > 0 && height > 0 &&
               int64_t{width} * height <= INT32_MAX;
    }
    size_t pixelCount() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    // Width rounded up to a multiple of 4: width 5 gives 8, width 8 stays 8.
    size_t gifStride() const { return (static_cast<size_t>(width) + 3) & ~size_t{3}; }
    // The conditions under which MAKE_GIF is expected to produce an image rather than return 0.
    bool gifUsable() const {
        return exists && valid != 0 && mode == BK_MODE_INDEXED && pixelsGiven && paletteGiven &&
               width > 0 && height > 0 && width <= 65535 && height <= 65535 &&
               BK_GIF_CAPACITY(width, height) <= size_t{INT32_MAX};
    }
    // Byte (x, y), y counted from the top, in the bottom-up pixel memory.
    size_t at(int32_t x, int32_t y) const {
        // Rows are stored bottom-up: with height 3, y = 0 is memory row 2.
        return static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) +
               static_cast<size_t>(x);
    }
};

// The bytes a row copy with `columns` x `rows` touches in the host buffer: rows `columns`
// bytes apart, clipped to the screen.
struct RowCopy {
    int32_t copied = 0;
    int32_t lines = 0;
    size_t span = 0;
};

// The span runs from the first touched byte to the last one. With columns 10 and rows 3 on a 4 x 5
// screen, 4 bytes are copied per line over 3 lines, and span = 2 * 10 + 4 = 24. Any non-positive
// size touches nothing.
RowCopy rowCopy(const Screen& screen, int32_t columns, int32_t rows) {
    RowCopy copy;
    copy.copied = std::min(columns, screen.width);
    copy.lines = std::min(rows, screen.height);
    if (!screen.hasPixels() || copy.copied <= 0 || copy.lines <= 0) {
        copy.copied = copy.lines = 0;
        return copy;
    }
    copy.span = static_cast<size_t>(copy.lines - 1) * static_cast<size_t>(columns) +
                static_cast<size_t>(copy.copied);
    return copy;
}

// A host variable: its storage (none: the host passes a null address), what it holds before the
// call and what it must hold after.
struct Variable {
    explicit Variable(GuardedBuffer& buffer) : storage(&buffer) {}

    GuardedBuffer* storage;
    bool given = true;
    uint8_t* address = nullptr;
    Bytes before;
    Bytes expected;

    // One call in 16 leaves the variable out, so the host passes null. Bytes seed + 31 i differ
    // from their neighbours, so any stray write shows.
    void place(FuzzedDataProvider& input, size_t size) {
        given = input.ConsumeIntegralInRange<int>(0, 15) != 0;
        if (!given) {
            return;
        }
        address = storage->place(size);
        const uint8_t seed = input.ConsumeIntegral<uint8_t>();
        before.resize(size);
        for (size_t i = 0; i < size; ++i) {
            before[i] = static_cast<uint8_t>(seed + 31 * i);
        }
        std::copy(before.begin(), before.end(), address);
        expected = before;
    }
    // Variables go to the host by address, null when the variable is not given.
    Argument argument() const { return {true, 0, given ? address : nullptr}; }
    // A variable that was not given has no storage to check.
    void expectUnchanged(const char* what) const {
        check(!given || holds(address, expected), what);
    }
};

// Native byte order into the first four bytes; `bytes` must hold at least four.
void storeInt32(Bytes& bytes, int32_t value) {
    std::memcpy(bytes.data(), &value, 4);
}

}  // namespace

// The host and the guarded buffers are static, so they are reused across executions.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_host::FakeHost host;
    static std::array<GuardedBuffer, 5> storage;  // pixels, palette, three variables

    FuzzedDataProvider input(data, size);
    const auto which = static_cast<Export>(input.ConsumeIntegralInRange<int>(0, EXPORT_COUNT - 1));

    // The screen record, with sizes cut down where the host could not hold the pixels.
    Screen screen;
    // One run in 16 has no screen record, and the host then passes null for it.
    screen.exists = input.ConsumeIntegralInRange<int>(0, 15) != 0;
    screen.valid = input.ConsumeBool() ? 1 : input.ConsumeIntegral<uint32_t>();
    screen.mode = input.ConsumeBool() ? BK_MODE_INDEXED : input.ConsumeIntegral<uint32_t>();
    screen.width = anyInt(input);
    screen.height = anyInt(input);
    screen.pixelsGiven = input.ConsumeIntegralInRange<int>(0, 15) != 0;
    screen.paletteGiven = input.ConsumeIntegralInRange<int>(0, 15) != 0;
    const uint32_t noise = input.ConsumeIntegral<uint32_t>();
    // Sizes are cut only when the pixels could exist at all. Capping the width at PIXEL_LIMIT - 3
    // keeps the padded stride within the limit, since 262141 rounds up to 262144; the height is
    // then cut so that stride x height, and so also width x height, stays within PIXEL_LIMIT.
    if (screen.width > 0 && screen.height > 0 &&
        int64_t{screen.width} * screen.height <= INT32_MAX) {
        screen.width = static_cast<int32_t>(std::min<int64_t>(screen.width, PIXEL_LIMIT - 3));
        const auto rowBytes = static_cast<int64_t>(screen.gifStride());
        screen.height =
            static_cast<int32_t>(std::min<int64_t>(screen.height, PIXEL_LIMIT / rowBytes));
    }
    // Each pixel is i / step * factor, giving runs of `step` equal bytes for the codec; factor 0
    // gives a blank screen.
    const size_t step = input.ConsumeIntegralInRange<size_t>(1, 16);
    const auto factor = input.ConsumeIntegral<uint8_t>();
    const bool gif = which == MAKE_GIF;
    // MAKE_GIF sees rows padded to the GIF stride, and the other exports see width x height bytes;
    // a screen without pixels gets an empty buffer.
    const size_t pixelBytes = !screen.hasPixels() ? 0
                              : gif               ? screen.gifStride() * screen.height
                                                  : screen.pixelCount();
    uint8_t* const pixels = storage[0].place(pixelBytes);
    for (size_t i = 0; i < pixelBytes; ++i) {
        pixels[i] = static_cast<uint8_t>(i / step * factor);  // runs of `step` pixels
    }
    const Bytes pixelsBefore(pixels, pixels + pixelBytes);
    Bytes pixelsAfter = pixelsBefore;
    // The 1024 palette bytes hold their own index and must be unchanged after the call.
    uint8_t* const palette = storage[1].place(gif ? 1024 : 0);
    for (size_t i = 0; gif && i < 1024; ++i) {
        palette[i] = static_cast<uint8_t>(i);
    }

    // Each field gets the noise shifted differently, so the words differ in their high bits.
    uintptr_t record[BK_SCREEN_BUFFER_WORDS] = {};
    record[BK_SCREEN_VALID] = intWord(static_cast<int32_t>(screen.valid), noise);
    record[BK_SCREEN_WIDTH] = intWord(screen.width, noise >> 1);
    record[BK_SCREEN_HEIGHT] = intWord(screen.height, noise >> 2);
    record[BK_SCREEN_MODE] = intWord(static_cast<int32_t>(screen.mode), noise >> 3);
    record[BK_SCREEN_PIXELS] = screen.pixelsGiven ? reinterpret_cast<uintptr_t>(pixels) : 0;
    record[BK_SCREEN_PALETTE] = screen.paletteGiven ? reinterpret_cast<uintptr_t>(palette) : 0;

    // One run in 8 passes no error code, and half of the given codes are 0. hostError, the code or
    // 0 when none is passed, is the result most exports must return.
    const bool errorCodeGiven = input.ConsumeIntegralInRange<int>(0, 7) != 0;
    const int32_t errorCode = input.ConsumeBool() ? 0 : input.ConsumeIntegral<int32_t>();
    const int32_t hostError = errorCodeGiven ? errorCode : 0;
    const int32_t id = input.ConsumeIntegral<int32_t>();

    // Arguments in fetch order, the storage of each variable and what it must hold afterwards.
    Variable first(storage[2]);
    Variable second(storage[3]);
    std::vector<Argument> arguments;
    std::string fetches;
    int32_t expectedResult = hostError;
    // Each argument adds a letter to `fetches`: 'i' for an integer, 'v' for a variable. An 's' for
    // the screen is appended after all of them.
    const auto integer = [&](int32_t value) {
        arguments.push_back({false, value, nullptr});
        fetches += 'i';
    };
    const auto variable = [&](const Variable& v) {
        arguments.push_back(v.argument());
        fetches += 'v';
    };
    Bytes stream;  // BK_LoadRunLengthData's stream

    switch (which) {
        case GET_DLL_VERSION: {
            // The version is the only export that must write without a screen.
            first.place(input, 4);
            variable(first);
            if (first.given) {
                storeInt32(first.expected, BK_DLL_VERSION);
            }
            break;
        }
        case GET_PALETTE_CODE: {
            integer(id);
            const int32_t x = anyInt(input);
            const int32_t y = anyInt(input);
            integer(x);
            integer(y);
            first.place(input, 1);
            variable(first);
            // Only an in-range coordinate on a screen with pixels is read; otherwise the byte
            // keeps its earlier value.
            if (first.given && screen.hasPixels() && x >= 0 && x < screen.width && y >= 0 &&
                y < screen.height) {
                first.expected[0] = pixelsBefore[screen.at(x, y)];
            }
            break;
        }
        case BUFFER_CLEAR: {
            integer(id);
            const int32_t value = anyInt(input);
            integer(value);
            // Every pixel becomes the low byte of the value: 257 gives 1 and -1 gives 255.
            std::fill(pixelsAfter.begin(), pixelsAfter.end(), static_cast<uint8_t>(value));
            break;
        }
        case GET_FILEDATA:
        case LOAD_FILEDATA: {
            integer(id);
            int32_t columns = anyInt(input);
            int32_t rows = anyInt(input);
            RowCopy copy = rowCopy(screen, columns, rows);
            // Rows far apart can need more host bytes than a buffer holds; columns INT32_MAX with
            // 3 rows is an example. With one row the span is just the copied columns.
            if (copy.span > GuardedBuffer::CAPACITY - BK_FILEDATA_OFFSET) {
                rows = 1;  // rows far apart: one of them is as far as the host can go
                copy = rowCopy(screen, columns, rows);
            }
            // GET_FILEDATA puts the pixels after BK_FILEDATA_OFFSET bytes of the variable, while
            // LOAD_FILEDATA reads them from byte 0. Bytes between rows, when columns exceed the
            // width, keep their earlier values.
            const size_t offset = which == GET_FILEDATA ? BK_FILEDATA_OFFSET : 0;
            first.place(input, offset + copy.span);
            variable(first);
            integer(columns);
            integer(rows);
            for (int32_t r = 0; first.given && r < copy.lines; ++r) {
                for (int32_t c = 0; c < copy.copied; ++c) {
                    // Host rows lie `columns` bytes apart: offset 0, columns 10, r 2 and c 3 give
                    // byte 23.
                    const size_t hostByte = offset + static_cast<size_t>(r) * columns + c;
                    if (which == GET_FILEDATA) {
                        first.expected[hostByte] = pixelsBefore[screen.at(c, r)];
                    } else {
                        pixelsAfter[screen.at(c, r)] = first.before[hostByte];
                    }
                }
            }
            break;
        }
        case GET_IMAGE: {
            integer(id);
            // The variable receives the picture top row first, flipped from the bottom-up memory.
            first.place(input, screen.hasPixels() ? screen.pixelCount() : 0);
            variable(first);
            for (int32_t y = 0; first.given && screen.hasPixels() && y < screen.height; ++y) {
                std::memcpy(first.expected.data() + static_cast<size_t>(y) * screen.width,
                            pixelsBefore.data() + screen.at(0, y), screen.width);
            }
            break;
        }
        case MAKE_SRLE: {
            integer(id);
            first.place(input, screen.hasPixels() ? screen.pixelCount() : 0);
            second.place(input, 4);
            variable(first);
            variable(second);
            // MAKE_SRLE returns 0 whatever the host's error code; in the cases below, no variable
            // is written.
            expectedResult = 0;
            if (!screen.exists || screen.valid == 0 || screen.mode != BK_MODE_INDEXED ||
                !first.given || !second.given) {
                break;
            }
            if (!screen.hasPixels()) {
                // A screen without pixels, such as width 0, reports a stream length of 0.
                storeInt32(second.expected, 0);
                break;
            }
            // The reference encoder takes the picture top row first.
            Bytes picture(screen.pixelCount());
            for (int32_t y = 0; y < screen.height; ++y) {
                std::memcpy(picture.data() + static_cast<size_t>(y) * screen.width,
                            pixelsBefore.data() + screen.at(0, y), screen.width);
            }
            const fuzz_reference::Stream reference = fuzz_reference::encodeSrl(picture);
            // When the reference gave up, or wrote at or beyond the picture size, the length must
            // be 0. Clearing the expectation leaves `out` unchecked.
            if (reference.gaveUp ||
                reference.highestWrite >= static_cast<int64_t>(picture.size())) {
                // No stream: what a given-up encoder left in `out` is not the host's to read.
                storeInt32(second.expected, 0);
                first.expected.clear();
                break;
            }
            // Past the stream the whole output must read 0, not its earlier bytes.
            std::fill(first.expected.begin(), first.expected.end(), 0);
            std::copy(reference.bytes.begin(), reference.bytes.end(), first.expected.begin());
            storeInt32(second.expected, static_cast<int32_t>(reference.bytes.size()));
            break;
        }
        case LOAD_RUN_LENGTH_DATA: {
            integer(id);
            // Up to 2048 bytes, fewer when the input runs out.
            stream = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 2048));
            // The variable holds exactly the stream, so a read past its end reaches the guard.
            first.place(input, stream.size());
            if (first.given) {
                std::copy(stream.begin(), stream.end(), first.address);
                first.before = first.expected = stream;
            }
            variable(first);
            // Half the time the whole stream; otherwise any value capped at the stream size, which
            // may be negative.
            const int32_t length =
                input.ConsumeBool() ? static_cast<int32_t>(stream.size())
                                    : std::min(anyInt(input), static_cast<int32_t>(stream.size()));
            integer(length);
            second.place(input, 4);
            variable(second);
            Bytes picture(screen.hasPixels() ? screen.pixelCount() : 0);
            for (int32_t y = 0; screen.hasPixels() && y < screen.height; ++y) {
                std::memcpy(picture.data() + static_cast<size_t>(y) * screen.width,
                            pixelsBefore.data() + screen.at(0, y), screen.width);
            }
            // Without a stream variable nothing is decoded and the picture stays as it was.
            const bool overflow =
                first.given && fuzz_reference::decodeSrl(stream.data(), length, picture);
            // The decoded picture goes back into bottom-up order.
            for (int32_t y = 0; screen.hasPixels() && y < screen.height; ++y) {
                std::memcpy(pixelsAfter.data() + screen.at(0, y),
                            picture.data() + static_cast<size_t>(y) * screen.width, screen.width);
            }
            if (second.given) {
                // The second variable reports 1 when the stream held more pixels than the screen,
                // else 0.
                storeInt32(second.expected, overflow ? 1 : 0);
            }
            break;
        }
        case MAKE_GIF: {
            integer(id);
            // The storage is exactly BK_GIF_CAPACITY; its contents are checked after the call
            // instead of compared byte by byte.
            first.place(input,
                        screen.gifUsable() ? BK_GIF_CAPACITY(screen.width, screen.height) : 0);
            second.place(input, 4);
            variable(first);
            variable(second);
            // Otherwise MAKE_GIF returns the host's error code.
            if (!screen.gifUsable() || !first.given || !second.given) {
                expectedResult = 0;
            }
            break;
        }
        case EXPORT_COUNT:
            break;
    }
    // Every export but the version fetches the screen last.
    if (which != GET_DLL_VERSION) {
        fetches += 's';
    }

    // A missing screen or error code reaches the export as a null pointer.
    host.beginCall(arguments, screen.exists ? record : nullptr,
                   errorCodeGiven ? &errorCode : nullptr);
    const int32_t result = EXPORTS[which](host.context(), 0, 0, 0);

    check(result == expectedResult, "result");
    check(host.calls() == fetches, "host operations called out of order");
    // The screen fetch must ask for the id passed as the first integer.
    check(which == GET_DLL_VERSION || host.screenId() == id, "screen id");
    check(holds(pixels, pixelsAfter), "pixels");
    for (size_t i = 0; gif && i < 1024; ++i) {
        check(palette[i] == static_cast<uint8_t>(i), "palette");
    }
    // A successful GIF must start with its signature and fit the storage. Its variables are
    // checked here instead of below, because the written size is not known ahead.
    if (which == MAKE_GIF && expectedResult == hostError && screen.gifUsable() && first.given &&
        second.given) {
        int32_t written = 0;
        std::memcpy(&written, second.address, 4);
        const size_t capacity = first.expected.size();
        check(written > 0 && static_cast<size_t>(written) <= capacity, "GIF size");
        check(std::memcmp(first.address, "GIF87a", 6) == 0, "GIF signature");
        // Beyond the cleared pixels and the image, the storage is untouched.
        const size_t used = std::max(static_cast<size_t>(written), screen.pixelCount());
        check(std::memcmp(first.address + used, first.before.data() + used, capacity - used) == 0,
              "GIF storage past the image");
        return 0;
    }
    // An empty expectation means the first variable is not checked: it was not given, has no size,
    // or was cleared.
    if (!first.expected.empty()) {
        first.expectUnchanged("first variable");
    }
    second.expectUnchanged("second variable");
    return 0;
}
