// The SRL codec: the format's worked examples, the encoder's bounds on small pictures, and
// randomised comparisons with plain pixel-by-pixel readings of the format.
#include "common/srl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/frame.h"
#include "support/srl_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each guarded buffer is the picture's bytes followed by this many sentinel bytes; a write past
// the picture lands in this zone and changes a sentinel, which the checks compare byte by byte.
constexpr int32_t GUARD = 512;  // sentinel bytes after every output buffer and frame

// ---- building pictures and streams from their descriptions ----

Bytes join(std::initializer_list<Bytes> parts) {
    // Concatenates the parts in the order given; the tables use it to build both pictures and
    // streams.
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The count must not be negative, since it becomes a size_t.
Bytes run(int32_t count, uint8_t value) {
    return Bytes(static_cast<size_t>(count), value);
}

Bytes repeated(const Bytes& unit, int32_t times) {
    Bytes all;
    for (int32_t i = 0; i < times; ++i) {
        all.insert(all.end(), unit.begin(), unit.end());
    }
    return all;
}

// The cast wraps from 256 on, so ascending(256) is 0 to 255 once and ascending(258) ends with 0,
// 1.
Bytes ascending(int32_t count) {
    Bytes all;
    for (int32_t i = 0; i < count; ++i) {
        all.push_back(static_cast<uint8_t>(i));
    }
    return all;
}

// Even indices take `even`, odd indices take `odd`: alternating(4, 0, 1) is 0, 1, 0, 1, so no two
// neighbours are equal when the values differ.
Bytes alternating(int32_t count, uint8_t even, uint8_t odd) {
    Bytes all;
    for (int32_t i = 0; i < count; ++i) {
        all.push_back(i % 2 == 0 ? even : odd);
    }
    return all;
}

// Picture order (top row first) <-> host screen memory (bottom row first); its own inverse.
Bytes flipRows(const Bytes& rows, int32_t width, int32_t height) {
    // Output row r is input row height - 1 - r: with height 3, rows 0, 1, 2 come from rows 2, 1,
    // 0. `rows` must hold at least width * height bytes; with height 0 or less the loop never runs
    // and the result is rows.size() zeros.
    Bytes flipped(rows.size());
    for (int32_t r = 0; r < height; ++r) {
        std::copy_n(rows.begin() + static_cast<ptrdiff_t>(height - 1 - r) * width, width,
                    flipped.begin() + static_cast<ptrdiff_t>(r) * width);
    }
    return flipped;
}

int32_t pictureSize(int32_t width, int32_t height) {
    // Each side is checked on its own: -10 by -10 would multiply to 100. Any side of 0 or less
    // gives 0, so no buffer is sized from a negative number.
    return width > 0 && height > 0 ? width * height : 0;
}

// ---- running the codec with guard zones ----

struct Encoded {
    int32_t result = 0;
    Bytes output;  // the first width * height bytes of the output buffer
    bool guardIntact = true;
};

// Encodes `screen` (bottom-up rows) into a zeroed buffer of width * height bytes followed by a
// guard zone. Runs twice with different sentinels, so a stray write of any value is seen.
Encoded encodeGuarded(int32_t width, int32_t height, const Bytes& screen) {
    const int32_t size = pictureSize(width, height);
    Encoded encoded;
    // Two passes over the same screen. `result` and `output` come from the second pass, and
    // `guardIntact` stays true only if both passes left their zone alone; a stray byte that
    // happens to equal one sentinel cannot equal the other.
    for (const uint8_t sentinel : {uint8_t{0x5A}, uint8_t{0xA5}}) {
        // The picture part starts zeroed, so bytes the encoder does not write read as 0, as in the
        // Reference output's zero fill.
        Bytes buffer(static_cast<size_t>(size), 0);
        buffer.resize(static_cast<size_t>(size + GUARD), sentinel);
        encoded.result = encodeSrl(buffer.data(), width, height, screen.data());
        encoded.guardIntact =
            encoded.guardIntact && std::all_of(buffer.begin() + size, buffer.end(),
                                               [&](uint8_t b) { return b == sentinel; });
        encoded.output.assign(buffer.begin(), buffer.begin() + size);
    }
    return encoded;
}

Bytes streamOf(const Encoded& encoded) {
    // The stream is the first `result` bytes of the output. A result of 0 (a give-up) gives an
    // empty stream, which the tables write as {}.
    return Bytes(encoded.output.begin(), encoded.output.begin() + encoded.result);
}

// A target that accepts only contiguous spans inside its capacity, and keeps the pixels.
struct SpanCheckingTarget {
    int32_t capacity;
    Bytes pixels;
    bool spansValid = true;

    void take(int32_t index, int32_t count) {
        // A span is valid only if it is non-empty, starts exactly where the last one ended
        // (pixels.size()) and ends within the capacity. Comparing count with capacity - index
        // avoids adding index and count. Once one span fails, spansValid stays false.
        spansValid = spansValid && count > 0 && index == static_cast<int32_t>(pixels.size()) &&
                     count <= capacity - index;
    }
    void fill(int32_t index, int32_t count, uint8_t value) {
        // The pixels are kept even when the span is invalid, so the size check after decoding
        // still counts everything taken.
        take(index, count);
        pixels.insert(pixels.end(), static_cast<size_t>(count), value);
    }
    void copy(int32_t index, const uint8_t* bytes, int32_t count) {
        take(index, count);
        pixels.insert(pixels.end(), bytes, bytes + count);
    }
};

struct Decoded {
    bool overflow = false;
    Bytes pixels;  // in the target's own layout
    bool guardIntact = true;
};

Decoded decodeLinear(const Bytes& stream, int32_t length, int32_t capacity, uint8_t before) {
    // max(capacity, 0) keeps the size from going negative, so a zero or negative capacity still
    // gets a guard zone. Every byte starts as `before`, so pixels the decoder leaves alone show in
    // the result.
    Bytes frame(static_cast<size_t>(std::max(capacity, 0) + GUARD), before);
    LinearTarget target{frame.data()};
    Decoded decoded;
    decoded.overflow = decodeSrl(stream.data(), length, capacity, target);
    // The pixels are all bytes before the guard zone: capacity bytes, or none.
    decoded.pixels.assign(frame.begin(), frame.end() - GUARD);
    decoded.guardIntact =
        std::all_of(frame.end() - GUARD, frame.end(), [&](uint8_t b) { return b == before; });
    return decoded;
}

Decoded decodeBottomUp(const Bytes& stream, int32_t length, int32_t width, int32_t height,
                       uint8_t before) {
    // The capacity is width * height, as in the linear case, and the pixels come back in screen
    // order; callers compare them with flipRows of the picture.
    const int32_t size = width * height;
    Bytes screen(static_cast<size_t>(size + GUARD), before);
    BottomUpTarget target{screen.data(), width, height};
    Decoded decoded;
    decoded.overflow = decodeSrl(stream.data(), length, size, target);
    decoded.pixels.assign(screen.begin(), screen.begin() + size);
    decoded.guardIntact =
        std::all_of(screen.begin() + size, screen.end(), [&](uint8_t b) { return b == before; });
    return decoded;
}

// ---- the plain readings of the format (support/srl_reference.h), the yardsticks for the random
// tests ----

struct Reference {
    int32_t length = 0;
    Bytes output;  // the first width * height bytes of a zeroed buffer after the pass
};

// The pixel-by-pixel pass over `screen` (bottom-up rows); a stream that would not fit in
// width * height bytes counts as giving up.
Reference referenceEncode(const Bytes& screen, int32_t width, int32_t height) {
    const size_t size = static_cast<size_t>(pictureSize(width, height));
    // The reference pass works in picture order, so the bottom-up screen is flipped first.
    const srl_reference::Stream stream = srl_reference::encodeSrl(flipRows(screen, width, height));
    Reference ref;
    // The stream counts only if the pass did not give up and never wrote at or past index size;
    // otherwise the length is 0, the same result the encoder gives when it gives up.
    const bool fits = !stream.gaveUp && stream.highestWrite < static_cast<int64_t>(size);
    ref.length = fits ? static_cast<int32_t>(stream.bytes.size()) : 0;
    // The bytes are kept even when the stream does not fit: cut or zero-padded to size, to match
    // what the encoder leaves in its zeroed buffer.
    ref.output = stream.bytes;
    ref.output.resize(size, 0);
    return ref;
}

// ---- table-driven cases ----

enum class Check { ENCODE, DECODE, BOTH };

struct SrlCase {
    std::string name;
    int32_t width;
    int32_t height;
    Bytes picture;  // picture order: the encoder's input and/or what the decoders must leave
    Bytes stream;   // what the encoder must return (empty: it gives up), or what is decoded
    // ENCODE runs only the encoder, DECODE only the two decoders, BOTH all three.
    Check check;
    std::optional<int32_t> length = std::nullopt;  // decode only this many bytes of `stream`
    bool overflow = false;
    uint8_t before = 0xEE;  // the targets' pixels before decoding
};

// GoogleTest prints a parameter through this overload in failure messages; printing the name keeps
// byte vectors out of the output.
void PrintTo(const SrlCase& c, std::ostream* os) {
    *os << c.name;
}

class SrlCaseTest : public testing::TestWithParam<SrlCase> {};

// The name becomes the test's suffix, so the names in each table must be unique and made only of
// letters, digits and underscores.
std::string caseName(const testing::TestParamInfo<SrlCase>& param) {
    return param.param.name;
}

TEST_P(SrlCaseTest, EncodesAndDecodesAsDescribed) {
    const SrlCase& c = GetParam();
    if (c.check != Check::DECODE) {
        const Encoded encoded =
            encodeGuarded(c.width, c.height, flipRows(c.picture, c.width, c.height));
        EXPECT_EQ(encoded.result, static_cast<int32_t>(c.stream.size()));
        EXPECT_EQ(streamOf(encoded), c.stream);
        EXPECT_TRUE(encoded.guardIntact) << "the encoder wrote past width * height";
    }
    if (c.check != Check::ENCODE) {
        // Without a length the whole stream is decoded; a given length may be 0 or negative.
        const int32_t length = c.length.value_or(static_cast<int32_t>(c.stream.size()));
        const Decoded linear = decodeLinear(c.stream, length, c.width * c.height, c.before);
        EXPECT_EQ(linear.overflow, c.overflow);
        EXPECT_EQ(linear.pixels, c.picture);
        EXPECT_TRUE(linear.guardIntact);
        const Decoded screen = decodeBottomUp(c.stream, length, c.width, c.height, c.before);
        EXPECT_EQ(screen.overflow, c.overflow);
        // The bottom-up target leaves the same pixels in screen order, hence the flip.
        EXPECT_EQ(screen.pixels, flipRows(c.picture, c.width, c.height));
        EXPECT_TRUE(screen.guardIntact);
    }
}

// A two-byte unit that the full-frame streams repeat hundreds of times.
const Bytes FF_00{0xFF, 0x00};

std::vector<SrlCase> workedExamples() {
    // The full-frame streams below are written for these frame sizes; other sizes would change
    // their repeat counts and last bytes.
    const int32_t W = FRAME_WIDTH;
    const int32_t H = FRAME_HEIGHT;
    const int32_t S = FRAME_SIZE;
    // FourPixels and LengthZeroChangesNothing share a stream: with length 0 nothing is read and
    // all four pixels keep 0xEE. OnePixelTooManyFillsAllThenOverflows differs from OneColour only
    // in its last byte, one higher; the decoders must still fill all S pixels and report overflow.
    // NoEqualNeighboursGivesUp expects an empty stream, i.e. a result of 0.
    return {
        {"FourPixels", 2, 2, {7, 7, 7, 9}, {0x01, 0x07, 0x02, 0x01, 0x09}, Check::DECODE},
        {"ThreeSevensThenNines", W, H, join({run(3, 7), run(S - 3, 9)}),
         join({{0x01, 0x07, 0x02, 0x01, 0x09}, repeated(FF_00, 490), {0x2E}}), Check::BOTH},
        {"FivesPastOneFullRepeatThenSixes", W, H, join({run(257, 5), run(S - 257, 6)}),
         join({{0x01, 0x05, 0xFF, 0x00, 0x01, 0x01, 0x06}, repeated(FF_00, 489), {0x2F}}),
         Check::BOTH},
        {"OneColour", W, H, run(S, 0xC8), join({{0x01, 0xC8}, repeated(FF_00, 490), {0x31}}),
         Check::BOTH},
        {"AscendingThenFortyFours", W, H, join({ascending(256), run(S - 256, 44)}),
         join({{0xFF}, ascending(255), {0x00, 0x02, 0xFF, 0x2C}, repeated(FF_00, 489), {0x30}}),
         Check::BOTH},
        {"NoEqualNeighboursGivesUp", W, H, alternating(S, 0, 1), {}, Check::ENCODE},
        // 480 ones, then 40 twos from column 480 of the top row to column 19 of the next.
        {"RunAcrossRowEnd", W, H, join({run(480, 1), run(40, 2), run(S - 520, 3)}),
         join({{0x01, 0x01, 0xFF, 0x00, 0xE0, 0x01, 0x02, 0x27, 0x01, 0x03},
               repeated(FF_00, 488),
               {0x27}}),
         Check::BOTH},
        {"LengthZeroChangesNothing",
         2,
         2,
         run(4, 0xEE),
         {0x01, 0x07, 0x02, 0x01, 0x09},
         Check::DECODE,
         0},
        {"OnePixelTooManyFillsAllThenOverflows", W, H, run(S, 0xC8),
         join({{0x01, 0xC8}, repeated(FF_00, 490), {0x32}}), Check::DECODE, std::nullopt, true},
    };
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, SrlCaseTest, testing::ValuesIn(workedExamples()),
                         caseName);

// Choices of this codec where the format leaves room: small pictures never overrun their
// buffer, empty and negative sizes give no stream, an opening empty literal repeats 0, and
// only a pixel that does not fit overflows.
std::vector<SrlCase> ownRules() {
    // ZeroWidth, NegativeHeight and BothNegative encode into a buffer that is nothing but guard
    // zone, so the encoder must return 0 and write nothing. Both negative lengths, -1 and
    // INT32_MIN, must leave the two pixels at 0xEE.
    return {
        {"OnePixelStreamDoesNotFit", 1, 1, {9}, {}, Check::ENCODE},
        {"ExactFitInFourBytes", 2, 2, {4, 5, 5, 5}, {0x02, 0x04, 0x05, 0x02}, Check::BOTH},
        {"OneByteTooLong", 4, 1, {4, 5, 6, 6}, {}, Check::ENCODE},
        {"LiteralThenRunOnSmallScreen",
         3,
         5,
         join({{1, 2}, run(13, 3)}),
         {0x03, 0x01, 0x02, 0x03, 0x0C},
         Check::BOTH},
        // A full literal segment and the opening of the next would reach index 258.
        {"SmallAlternatingStaysInBuffer", 258, 1, alternating(258, 0, 1), {}, Check::ENCODE},
        {"SmallOneColourMarginTestGivesUp", 16, 16, run(256, 3), {}, Check::ENCODE},
        {"AlternatingAt259PixelsGivesUp", 7, 37, alternating(259, 0, 1), {}, Check::ENCODE},
        {"ZeroWidth", 0, 5, {}, {}, Check::ENCODE},
        {"NegativeHeight", 5, -3, {}, {}, Check::ENCODE},
        {"BothNegative", -10, -10, {}, {}, Check::ENCODE},
        {"OpeningEmptyLiteralRepeatsZero", 5, 1, {0, 0, 0, 0, 0}, {0x00, 0x05}, Check::DECODE},
        {"NegativeLengthDecodesNothing", 2, 1, {0xEE, 0xEE}, {0x01, 0x07, 0x01}, Check::DECODE, -1},
        {"MostNegativeLengthDecodesNothing",
         2,
         1,
         {0xEE, 0xEE},
         {0x01, 0x07, 0x01},
         Check::DECODE,
         INT32_MIN},
        {"TruncatedLiteralKeepsItsBytes",
         6,
         1,
         {7, 7, 7, 9, 10, 0xEE},
         {0x01, 0x07, 0x02, 0x03, 0x09, 0x0A},
         Check::DECODE},
        {"TrailingEmptyCountsDoNotOverflow",
         2,
         1,
         {1, 2},
         {0x02, 0x01, 0x02, 0x00, 0x00, 0x00},
         Check::DECODE},
        {"OverflowInsideLiteral",
         3,
         1,
         {7, 7, 8},
         {0x01, 0x07, 0x01, 0x02, 0x08, 0x09},
         Check::DECODE,
         std::nullopt,
         true},
        {"OverflowInsideRepeat",
         3,
         1,
         {7, 7, 7},
         {0x01, 0x07, 0x05},
         Check::DECODE,
         std::nullopt,
         true},
    };
}

INSTANTIATE_TEST_SUITE_P(OwnRules, SrlCaseTest, testing::ValuesIn(ownRules()), caseName);

// ---- randomised ----

enum class Content { RANDOM, RUNS, MIXED, FEW_COLOURS, CHANGING_THEN_FLAT };

// Names the content for SCOPED_TRACE; "?" is returned only for a value outside the enum.
const char* contentName(Content content) {
    switch (content) {
        case Content::RANDOM:
            return "random";
        case Content::RUNS:
            return "runs";
        case Content::MIXED:
            return "mixed";
        case Content::FEW_COLOURS:
            return "few colours";
        case Content::CHANGING_THEN_FLAT:
            return "changing then flat";
    }
    return "?";
}

Bytes makeScreen(Content content, int32_t size, std::mt19937& rng) {
    // Uniform in 0 to bound - 1; the bound must be at least 1.
    auto below = [&](int32_t bound) {
        return std::uniform_int_distribution<int32_t>(0, bound - 1)(rng);
    };
    Bytes screen;
    screen.reserve(static_cast<size_t>(size));
    // Stops at size, so the last run or stretch is cut short and every screen ends with exactly
    // size pixels.
    auto append = [&](int32_t count, auto pixel) {
        for (int32_t i = 0; i < count && static_cast<int32_t>(screen.size()) < size; ++i) {
            screen.push_back(static_cast<uint8_t>(pixel()));
        }
    };
    auto noise = [&] { return below(256); };
    switch (content) {
        case Content::RANDOM:
            append(size, noise);
            break;
        case Content::FEW_COLOURS:
            append(size, [&] { return below(3); });
            break;
        // Values 0 to 3; one run in three is 1 to 8 long, the others 1 to 700, so both short runs
        // and runs past 256 occur.
        case Content::RUNS:
            while (static_cast<int32_t>(screen.size()) < size) {
                const uint8_t value = static_cast<uint8_t>(below(4));
                append(below(3) == 0 ? 1 + below(8) : 1 + below(700), [&] { return value; });
            }
            break;
        // Alternates 1 to 300 noise pixels with 1 to 900 pixels of one value.
        case Content::MIXED:
            while (static_cast<int32_t>(screen.size()) < size) {
                const uint8_t value = static_cast<uint8_t>(below(256));
                append(1 + below(300), noise);
                append(1 + below(900), [&] { return value; });
            }
            break;
        // A prefix of 0 to size pixels cycling 0, 1, 2, 3, 4, then one value from 5 to 204 for the
        // rest; that value never equals a prefix value, so the flat part starts exactly where the
        // prefix ends.
        case Content::CHANGING_THEN_FLAT: {
            int32_t i = 0;
            append(below(size + 1), [&] { return i++ % 5; });
            const uint8_t value = static_cast<uint8_t>(5 + below(200));
            append(size, [&] { return value; });
            break;
        }
    }
    return screen;
}

struct Shape {
    int32_t width;
    int32_t height;
};

// Every encoder result equals that of the pixel-by-pixel pass, stays inside width * height
// bytes, and decodes back to the screen through both targets.
TEST(SrlRoundTrip, MatchesPixelByPixelPassAndDecodesBack) {
    // The shapes sit around 258 and 259 pixels (258x1, 1x258, 259x1, 7x37), include one-pixel and
    // thin pictures, and end with the full frame.
    const Shape shapes[] = {
        {1, 1},   {1, 2},   {2, 1},   {3, 5},   {2, 2},   {16, 16},
        {258, 1}, {1, 258}, {259, 1}, {7, 37},  {13, 29}, {101, 3},
        {300, 1}, {17, 19}, {640, 3}, {1, 777}, {5, 255}, {FRAME_WIDTH, FRAME_HEIGHT}};
    const Content contents[] = {Content::RANDOM, Content::RUNS, Content::MIXED,
                                Content::FEW_COLOURS, Content::CHANGING_THEN_FLAT};
    // The fixed seed gives the same screens on every run, so a failure repeats; the trace names
    // the shape, content and round.
    std::mt19937 rng(20240611);
    int32_t smallStreams = 0;
    int32_t largeStreams = 0;
    for (const Shape& shape : shapes) {
        // 18 shapes, 5 contents and 4 rounds give 360 screens.
        const int32_t size = shape.width * shape.height;
        for (const Content content : contents) {
            for (int32_t round = 0; round < 4; ++round) {
                SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) +
                             " " + contentName(content) + " round " + std::to_string(round));
                const Bytes screen = makeScreen(content, size, rng);
                const Encoded encoded = encodeGuarded(shape.width, shape.height, screen);
                const Reference ref = referenceEncode(screen, shape.width, shape.height);
                // ASSERT stops the test at the first mismatch, since the checks after it rely on
                // the result.
                ASSERT_TRUE(encoded.guardIntact) << "the encoder wrote past width * height";
                ASSERT_EQ(encoded.result, ref.length);
                // Only from 259 pixels on is the whole buffer compared; smaller pictures compare
                // the result and the stream alone.
                if (size >= 259) {
                    // Also the bytes a give-up leaves behind.
                    ASSERT_TRUE(std::equal(encoded.output.begin(), encoded.output.end(),
                                           ref.output.begin()));
                }
                // A give-up leaves no stream to decode.
                if (encoded.result == 0) {
                    continue;
                }
                ++(size < 259 ? smallStreams : largeStreams);
                const Bytes stream = streamOf(encoded);
                // The reference output begins with its stream, so an equal prefix means the same
                // bytes.
                ASSERT_TRUE(std::equal(stream.begin(), stream.end(), ref.output.begin()));
                ASSERT_LE(encoded.result, size);

                const Decoded screenBack =
                    decodeBottomUp(stream, encoded.result, shape.width, shape.height, 0xEE);
                EXPECT_FALSE(screenBack.overflow);
                EXPECT_EQ(screenBack.pixels, screen);
                EXPECT_TRUE(screenBack.guardIntact);

                const Decoded frame = decodeLinear(stream, encoded.result, size, 0xEE);
                EXPECT_FALSE(frame.overflow);
                EXPECT_EQ(frame.pixels, flipRows(screen, shape.width, shape.height));
                EXPECT_TRUE(frame.guardIntact);

                // With capacity size, decoding must not overflow, every span must follow the last,
                // and the spans must cover exactly size pixels.
                SpanCheckingTarget spans{size, {}};
                EXPECT_FALSE(decodeSrl(stream.data(), encoded.result, size, spans));
                EXPECT_TRUE(spans.spansValid);
                EXPECT_EQ(static_cast<int32_t>(spans.pixels.size()), size);
            }
        }
    }
    // Both kinds of pictures must really have produced streams for the checks above to bite.
    EXPECT_GT(smallStreams, 5);
    EXPECT_GT(largeStreams, 20);
}

// Arbitrary streams, truncated or too long, decode as the byte-by-byte reading does, through
// spans that never pass the capacity.
TEST(SrlDecodeRandomStreams, AgreeWithByteByByteReading) {
    // A fixed seed, so every round repeats.
    std::mt19937 rng(77);
    auto below = [&](int32_t bound) {
        return std::uniform_int_distribution<int32_t>(0, bound - 1)(rng);
    };
    int32_t overflows = 0;
    for (int32_t round = 0; round < 3000; ++round) {
        // Each side is 1 to 40, so the capacity is 1 to 1600 pixels.
        const int32_t width = 1 + below(40);
        const int32_t height = 1 + below(40);
        const int32_t capacity = width * height;
        // Streams of 0 to 599 bytes, long enough to overflow the smaller pictures.
        Bytes stream(static_cast<size_t>(below(600)));
        for (uint8_t& b : stream) {
            // Small counts most of the time, so that streams end anywhere inside a picture.
            b = static_cast<uint8_t>(below(4) == 0 ? below(256) : below(12));
        }
        // Decoding stops 0 to 2 bytes short of the stream's end; for an empty stream the length is
        // -1 or -2, so negative lengths are covered too.
        const int32_t length = static_cast<int32_t>(stream.size()) - below(3);
        SCOPED_TRACE("round " + std::to_string(round));

        // The reference decodes into exactly capacity bytes starting at 0xEE, the same start as
        // the decoders' pixels.
        Bytes expected(static_cast<size_t>(capacity), 0xEE);
        const bool expectedOverflow = srl_reference::decodeSrl(stream.data(), length, expected);
        overflows += expectedOverflow ? 1 : 0;

        const Decoded frame = decodeLinear(stream, length, capacity, 0xEE);
        ASSERT_EQ(frame.overflow, expectedOverflow);
        ASSERT_EQ(frame.pixels, expected);
        ASSERT_TRUE(frame.guardIntact);

        const Decoded screen = decodeBottomUp(stream, length, width, height, 0xEE);
        ASSERT_EQ(screen.overflow, expectedOverflow);
        ASSERT_EQ(screen.pixels, flipRows(expected, width, height));
        ASSERT_TRUE(screen.guardIntact);

        SpanCheckingTarget spans{capacity, {}};
        ASSERT_EQ(decodeSrl(stream.data(), length, capacity, spans), expectedOverflow);
        ASSERT_TRUE(spans.spansValid);
    }
    // Between 100 and 2900 overflows out of 3000 rounds, so both outcomes are well represented.
    EXPECT_GT(overflows, 100);
    EXPECT_LT(overflows, 2900);
}

// The targets write spans with word stores for speed: every length and start must still
// touch exactly its own pixels, across row ends of the screen too.
TEST(SrlTargets, SpansWriteExactlyTheirPixels) {
    // A width of 37 makes spans of up to 300 pixels cross row ends several times; size 444 holds
    // the farthest span, from index 19 through 318.
    const int32_t width = 37;
    const int32_t height = 12;
    const int32_t size = width * height;
    Bytes literal(300);
    // Multiplying by 7 gives neighbouring bytes different values, so a shifted or repeated copy
    // shows.
    for (size_t k = 0; k < literal.size(); ++k) {
        literal[k] = static_cast<uint8_t>(k * 7 + 1);
    }
    for (int32_t index = 0; index < 20; ++index) {
        for (int32_t count = 1; count <= 300; ++count) {
            for (const bool fill : {true, false}) {
                SCOPED_TRACE(std::string(fill ? "fill" : "copy") + " at " + std::to_string(index) +
                             ", " + std::to_string(count) + " pixels");
                Bytes expected(static_cast<size_t>(size), 0xEE);
                for (int32_t k = 0; k < count; ++k) {
                    expected[static_cast<size_t>(index + k)] =
                        fill ? 0x42 : literal[static_cast<size_t>(k)];
                }
                // Fresh buffers each time, all 0xEE, so any pixel outside the span that changes
                // shows in the comparison.
                Bytes frame(static_cast<size_t>(size + GUARD), 0xEE);
                LinearTarget linear{frame.data()};
                Bytes screen(static_cast<size_t>(size + GUARD), 0xEE);
                BottomUpTarget bottomUp{screen.data(), width, height};
                if (fill) {
                    linear.fill(index, count, 0x42);
                    bottomUp.fill(index, count, 0x42);
                } else {
                    linear.copy(index, literal.data(), count);
                    bottomUp.copy(index, literal.data(), count);
                }
                ASSERT_EQ(Bytes(frame.begin(), frame.begin() + size), expected);
                ASSERT_EQ(Bytes(screen.begin(), screen.begin() + size),
                          flipRows(expected, width, height));
                ASSERT_TRUE(std::all_of(frame.begin() + size, frame.end(),
                                        [](uint8_t b) { return b == 0xEE; }));
                ASSERT_TRUE(std::all_of(screen.begin() + size, screen.end(),
                                        [](uint8_t b) { return b == 0xEE; }));
            }
        }
    }
}

TEST(SrlDecode, ZeroOrNegativeCapacityOverflowsOnAnyPixel) {
    // The same span checker serves both calls, so after both its pixels must still be empty and
    // every span valid.
    for (const int32_t capacity : {0, -5, INT32_MIN}) {
        SpanCheckingTarget spans{capacity, {}};
        // This stream must give no overflow; the temporary vector lives to the end of the full
        // expression.
        EXPECT_FALSE(decodeSrl(Bytes{0x00, 0x00}.data(), 2, capacity, spans));
        const Bytes stream{0x01, 0x07};
        // This stream must overflow without the target taking a single pixel.
        EXPECT_TRUE(decodeSrl(stream.data(), 2, capacity, spans));
        EXPECT_TRUE(spans.pixels.empty());
        EXPECT_TRUE(spans.spansValid);
    }
}

}  // namespace
