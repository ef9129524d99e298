// Throughput of the SRL codec on three 500 x 250 pictures, beside two yardsticks measured in
// the same run: a memcpy of one frame and a plain byte loop that counts the picture's runs.
// Every figure is in bytes of pixels (one frame, 125000 bytes, per iteration).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "common/frame.h"
#include "common/srl.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each Picture value is a benchmark argument. DenseRange(DRAWING, RANDOM) runs a benchmark with 0,
// 1 and 2, and screenOf and nameOf map those numbers back to pictures.
enum Picture { DRAWING, GRADIENT, RANDOM };

// A paint program's picture: a flat background, filled boxes, lines a few pixels wide and
// ovals, some filled and some outlined.
Bytes makeDrawing() {
    Bytes screen(FRAME_SIZE, 0);
    // The fixed seed gives the same picture on every run, so figures from different runs compare.
    std::mt19937 rng(1);
    // below(bound) draws uniformly from 0 to bound - 1 out of the shared rng. The order of calls
    // therefore fixes the picture, and reordering the draws changes it.
    auto below = [&](int32_t bound) {
        return std::uniform_int_distribution<int32_t>(0, bound - 1)(rng);
    };
    // Shapes may start near an edge and run off it. Pixels outside the frame are dropped rather
    // than written out of range.
    auto plot = [&](int32_t x, int32_t y, uint8_t colour) {
        if (x >= 0 && x < FRAME_WIDTH && y >= 0 && y < FRAME_HEIGHT) {
            screen[static_cast<size_t>(y * FRAME_WIDTH + x)] = colour;
        }
    };
    // Boxes come first, then ovals, then lines, so later shapes paint over earlier ones. Each
    // shape takes a colour from 1 to 255 and stands out from the 0 background.
    for (int32_t box = 0; box < 6; ++box) {
        const int32_t x0 = below(FRAME_WIDTH);
        const int32_t y0 = below(FRAME_HEIGHT);
        const int32_t w = 20 + below(150);
        const int32_t h = 10 + below(80);
        const uint8_t colour = static_cast<uint8_t>(1 + below(255));
        for (int32_t y = y0; y < y0 + h; ++y) {
            for (int32_t x = x0; x < x0 + w; ++x) {
                plot(x, y, colour);
            }
        }
    }
    for (int32_t oval = 0; oval < 8; ++oval) {
        const int32_t cx = below(FRAME_WIDTH);
        const int32_t cy = below(FRAME_HEIGHT);
        const int32_t rx = 10 + below(90);
        const int32_t ry = 8 + below(60);
        const bool filled = oval % 2 == 0;
        const uint8_t colour = static_cast<uint8_t>(1 + below(255));
        // The scan covers the bounding box plus one pixel on each side. d is the squared distance
        // scaled by the radii. Even-numbered ovals take every d <= 1, and the others take only the
        // band from 0.85 to 1, an outline about 8% of the radius thick.
        for (int32_t y = cy - ry - 1; y <= cy + ry + 1; ++y) {
            for (int32_t x = cx - rx - 1; x <= cx + rx + 1; ++x) {
                const double dx = static_cast<double>(x - cx) / rx;
                const double dy = static_cast<double>(y - cy) / ry;
                const double d = dx * dx + dy * dy;
                if (filled ? d <= 1.0 : (d <= 1.0 && d >= 0.85)) {
                    plot(x, y, colour);
                }
            }
        }
    }
    for (int32_t line = 0; line < 25; ++line) {
        const int32_t x0 = below(FRAME_WIDTH);
        const int32_t y0 = below(FRAME_HEIGHT);
        const int32_t x1 = below(FRAME_WIDTH);
        const int32_t y1 = below(FRAME_HEIGHT);
        const int32_t pen = 1 + below(3);
        const uint8_t colour = static_cast<uint8_t>(1 + below(255));
        // steps is the longer axis span plus one, so successive points move at most one pixel per
        // axis. For example, (0,0) to (10,3) gives 11 steps, and x = 10 * s / 11 reaches 10 at s =
        // 11.
        const int32_t steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1;
        for (int32_t s = 0; s <= steps; ++s) {
            const int32_t x = x0 + (x1 - x0) * s / steps;
            const int32_t y = y0 + (y1 - y0) * s / steps;
            // The pen is a square of 1 to 3 pixels whose top-left corner sits on the line point.
            for (int32_t py = 0; py < pen; ++py) {
                for (int32_t px = 0; px < pen; ++px) {
                    plot(x + px, y + py, colour);
                }
            }
        }
    }
    return screen;
}

// Diagonal bands five pixels wide: every run is short.
Bytes makeGradient() {
    // x / 5 changes every fifth pixel: x = 0..4 give y, and x = 5 gives y + 1. A row's last value,
    // 99 + y, differs from the next row's first value, y + 1, so every run is exactly 5 pixels.
    Bytes screen(FRAME_SIZE);
    for (int32_t y = 0; y < FRAME_HEIGHT; ++y) {
        for (int32_t x = 0; x < FRAME_WIDTH; ++x) {
            screen[static_cast<size_t>(y * FRAME_WIDTH + x)] = static_cast<uint8_t>(x / 5 + y);
        }
    }
    return screen;
}

Bytes makeRandom() {
    Bytes screen(FRAME_SIZE);
    // The cast keeps the low 8 bits of each 32-bit draw.
    std::mt19937 rng(3);
    for (uint8_t& pixel : screen) {
        pixel = static_cast<uint8_t>(rng());
    }
    return screen;
}

// Each picture is built once, by the first call, and all three are built then. Any argument other
// than DRAWING or GRADIENT yields the random picture.
const Bytes& screenOf(int64_t picture) {
    static const Bytes drawing = makeDrawing();
    static const Bytes gradient = makeGradient();
    static const Bytes random = makeRandom();
    return picture == DRAWING ? drawing : picture == GRADIENT ? gradient : random;
}

const char* nameOf(int64_t picture) {
    return picture == DRAWING ? "drawing" : picture == GRADIENT ? "gradient" : "random";
}

// The stream a decoder is timed on. The random picture has no SRL stream (the encoder gives
// up on it), so it is decoded from full literal segments, each followed by an empty repeat.
Bytes streamOf(int64_t picture) {
    const Bytes& screen = screenOf(picture);
    Bytes stream(FRAME_SIZE);
    const int32_t length = encodeSrl(stream.data(), FRAME_WIDTH, FRAME_HEIGHT, screen.data());
    // A length of zero or less is taken as no stream.
    if (length > 0) {
        stream.resize(static_cast<size_t>(length));
        return stream;
    }
    stream.clear();
    // Rows go from the bottom row up, in 250-pixel segments: a count, 250 literal pixels and a 0.
    // The loop assumes the width is a multiple of 250. At 500 pixels wide that is 504 bytes per
    // row, 126000 in all.
    for (int32_t row = FRAME_HEIGHT - 1; row >= 0; --row) {
        for (int32_t x = 0; x < FRAME_WIDTH; x += 250) {
            stream.push_back(250);
            const auto first = screen.begin() + row * FRAME_WIDTH + x;
            stream.insert(stream.end(), first, first + 250);
            stream.push_back(0);
        }
    }
    return stream;
}

// This runs after the timing loop, so iterations() is final. Bytes are frame pixels, not stream
// bytes, so every benchmark compares per frame with memcpy.
void labelAndCount(benchmark::State& state) {
    state.SetLabel(nameOf(state.range(0)));
    state.SetBytesProcessed(state.iterations() * int64_t{FRAME_SIZE});
}

void BM_Memcpy(benchmark::State& state) {
    const Bytes& screen = screenOf(DRAWING);
    Bytes frame(FRAME_SIZE);
    for (auto _ : state) {
        std::memcpy(frame.data(), screen.data(), FRAME_SIZE);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t{FRAME_SIZE});
}
BENCHMARK(BM_Memcpy);

// The plainest pass that looks at every pixel: count where the value changes.
void BM_RunCount(benchmark::State& state) {
    const Bytes& screen = screenOf(state.range(0));
    for (auto _ : state) {
        const uint8_t* pixels = screen.data();
        // Hiding the pointer keeps the compiler from working out runs from the constant picture
        // once and reusing the result. For example, 0 0 5 5 5 0 counts 3 runs.
        benchmark::DoNotOptimize(pixels);
        int32_t runs = 1;
        uint8_t prev = pixels[0];
        for (int32_t i = 1; i < FRAME_SIZE; ++i) {
            if (pixels[i] != prev) {
                ++runs;
                prev = pixels[i];
            }
        }
        benchmark::DoNotOptimize(runs);
    }
    labelAndCount(state);
}
BENCHMARK(BM_RunCount)->DenseRange(DRAWING, RANDOM);

void BM_Encode(benchmark::State& state) {
    const Bytes& screen = screenOf(state.range(0));
    Bytes output(FRAME_SIZE);
    int32_t length = 0;
    for (auto _ : state) {
        // length keeps the last iteration's value for the stream_bytes counter.
        length = encodeSrl(output.data(), FRAME_WIDTH, FRAME_HEIGHT, screen.data());
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    state.counters["stream_bytes"] = length;
    labelAndCount(state);
}
BENCHMARK(BM_Encode)->DenseRange(DRAWING, RANDOM);

void BM_DecodeLinear(benchmark::State& state) {
    // The stream is built once, outside the timed loop.
    const Bytes stream = streamOf(state.range(0));
    Bytes frame(FRAME_SIZE);
    // Unlike the bottom-up benchmark, this one never checks the decoded frame.
    LinearTarget target{frame.data()};
    for (auto _ : state) {
        const bool overflow =
            decodeSrl(stream.data(), static_cast<int32_t>(stream.size()), FRAME_SIZE, target);
        benchmark::DoNotOptimize(overflow);
        benchmark::ClobberMemory();
    }
    state.counters["stream_bytes"] = static_cast<double>(stream.size());
    labelAndCount(state);
}
BENCHMARK(BM_DecodeLinear)->DenseRange(DRAWING, RANDOM);

void BM_DecodeBottomUp(benchmark::State& state) {
    const Bytes stream = streamOf(state.range(0));
    Bytes screen(FRAME_SIZE);
    BottomUpTarget target{screen.data(), FRAME_WIDTH, FRAME_HEIGHT};
    for (auto _ : state) {
        const bool overflow =
            decodeSrl(stream.data(), static_cast<int32_t>(stream.size()), FRAME_SIZE, target);
        benchmark::DoNotOptimize(overflow);
        benchmark::ClobberMemory();
    }
    // The comparison runs after the timing loop, so it is not timed. Every iteration decodes the
    // same stream into the same screen, so this checks the last decode.
    if (screen != screenOf(state.range(0))) {
        state.SkipWithError("the decoded screen differs from the picture");
    }
    state.counters["stream_bytes"] = static_cast<double>(stream.size());
    labelAndCount(state);
}
BENCHMARK(BM_DecodeBottomUp)->DenseRange(DRAWING, RANDOM);

}  // namespace

BENCHMARK_MAIN();
