// BK_MakeGif, called through the export as a host calls it, against giflib's own encoder
// (EGifPutLine into memory) on the same 500 x 250 pictures. Prints MB/s of pixels and, at the
// end, how many times faster BK_MakeGif is on each picture.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "plugin/brushkit.h"

namespace {

constexpr int32_t WIDTH = 500;
constexpr int32_t HEIGHT = 250;
constexpr int64_t PIXELS = int64_t{WIDTH} * HEIGHT;

// Pictures, top line first.
std::vector<uint8_t> drawing() {
    std::vector<uint8_t> picture(PIXELS, 255);
    const auto put = [&](int32_t x, int32_t y, uint8_t color) {
        if (x >= 0 && x < WIDTH && y >= 0 && y < HEIGHT) {
            picture[static_cast<size_t>(y * WIDTH + x)] = color;
        }
    };
    for (int32_t y = 40; y < 120; ++y) {
        for (int32_t x = 30; x < 180; ++x) {
            put(x, y, 12);
        }
    }
    const std::array<std::array<double, 4>, 3> ovals{
        {{300, 130, 120, 80}, {150, 190, 60, 40}, {420, 60, 50, 45}}};
    for (const auto& [cx, cy, rx, ry] : ovals) {
        for (int32_t y = 0; y < HEIGHT; ++y) {
            for (int32_t x = 0; x < WIDTH; ++x) {
                const double r = std::pow((x - cx) / rx, 2) + std::pow((y - cy) / ry, 2);
                if (r <= 1.0) {
                    put(x, y, r > 0.85 ? 3 : 40);
                }
            }
        }
    }
    for (int32_t t = 0; t < WIDTH; ++t) {
        put(t, t / 2, 1);
        put(t, HEIGHT - 1 - t / 4, 7);
        put(t, HEIGHT - 2 - t / 4, 7);
    }
    return picture;
}

std::vector<uint8_t> gradient() {
    std::vector<uint8_t> picture(PIXELS);
    for (int32_t y = 0; y < HEIGHT; ++y) {
        for (int32_t x = 0; x < WIDTH; ++x) {
            picture[static_cast<size_t>(y * WIDTH + x)] = static_cast<uint8_t>(x / 3 + y / 2);
        }
    }
    return picture;
}

std::vector<uint8_t> randomPixels() {
    std::mt19937 random(7);
    std::vector<uint8_t> picture(PIXELS);
    for (uint8_t& pixel : picture) {
        pixel = static_cast<uint8_t>(random() >> 24);
    }
    return picture;
}

std::array<uint8_t, 1024> palette() {
    std::array<uint8_t, 1024> entries{};
    for (int i = 0; i < 256; ++i) {
        entries[4 * i] = static_cast<uint8_t>(i);
        entries[4 * i + 1] = static_cast<uint8_t>(255 - i);
        entries[4 * i + 2] = static_cast<uint8_t>(i * 3);
    }
    return entries;
}

// The host side: one screen, one argument list, handed out in order.
struct Host {
    std::array<uintptr_t, BK_HOST_CONTEXT_WORDS> context{};
    std::array<uintptr_t, BK_SCREEN_BUFFER_WORDS> screen{};
    std::vector<uintptr_t> args;
    size_t next = 0;
    int32_t errorCode = 0;
};
Host host;

int32_t nextIntParameter(int32_t) {
    return static_cast<int32_t>(host.args[host.next++]);
}
void* nextVariableBuffer() {
    return reinterpret_cast<void*>(host.args[host.next++]);
}
const uintptr_t* screenBuffer(int32_t) {
    return host.screen.data();
}

// Encodes `picture` with BK_MakeGif; returns the image size.
int32_t makeGif(const std::vector<uint8_t>& bottomUp, const std::array<uint8_t, 1024>& colors,
                std::vector<uint8_t>& gif) {
    host.context[BK_HOST_ERROR_CODE] = reinterpret_cast<uintptr_t>(&host.errorCode);
    host.context[BK_HOST_NEXT_VARIABLE_BUFFER] = reinterpret_cast<uintptr_t>(&nextVariableBuffer);
    host.context[BK_HOST_NEXT_INT_PARAMETER] = reinterpret_cast<uintptr_t>(&nextIntParameter);
    host.context[BK_HOST_SCREEN_BUFFER] = reinterpret_cast<uintptr_t>(&screenBuffer);
    host.screen[BK_SCREEN_VALID] = 1;
    host.screen[BK_SCREEN_WIDTH] = WIDTH;
    host.screen[BK_SCREEN_HEIGHT] = HEIGHT;
    host.screen[BK_SCREEN_MODE] = BK_MODE_INDEXED;
    host.screen[BK_SCREEN_PIXELS] = reinterpret_cast<uintptr_t>(bottomUp.data());
    host.screen[BK_SCREEN_PALETTE] = reinterpret_cast<uintptr_t>(colors.data());
    int32_t size = 0;
    host.args = {1, reinterpret_cast<uintptr_t>(gif.data()), reinterpret_cast<uintptr_t>(&size)};
    host.next = 0;
    BK_MakeGif(host.context.data(), 0, 0, 0);
    return size;
}

struct MemoryWriter {
    std::vector<uint8_t> bytes;
    size_t size = 0;
};

int writeToMemory(GifFileType* file, const GifByteType* data, int count) {
    auto* writer = static_cast<MemoryWriter*>(file->UserData);
    if (writer->size + static_cast<size_t>(count) > writer->bytes.size()) {
        return 0;
    }
    std::memcpy(writer->bytes.data() + writer->size, data, static_cast<size_t>(count));
    writer->size += static_cast<size_t>(count);
    return count;
}

// Encodes `picture` with giflib; returns the image size, or 0 on an error.
size_t giflibEncode(std::vector<uint8_t>& picture, ColorMapObject* colors, MemoryWriter& writer) {
    writer.size = 0;
    int error = 0;
    GifFileType* file = EGifOpen(&writer, writeToMemory, &error);
    if (file == nullptr) {
        return 0;
    }
    bool ok = EGifPutScreenDesc(file, WIDTH, HEIGHT, 8, 0, colors) == GIF_OK &&
              EGifPutImageDesc(file, 0, 0, WIDTH, HEIGHT, false, nullptr) == GIF_OK;
    for (int32_t y = 0; ok && y < HEIGHT; ++y) {
        ok = EGifPutLine(file, picture.data() + static_cast<size_t>(y) * WIDTH, WIDTH) == GIF_OK;
    }
    ok = EGifCloseFile(file, &error) == GIF_OK && ok;
    return ok ? writer.size : 0;
}

std::vector<uint8_t> bottomUpOf(const std::vector<uint8_t>& topDown) {
    std::vector<uint8_t> memory(topDown.size());
    for (int32_t y = 0; y < HEIGHT; ++y) {
        std::memcpy(memory.data() + static_cast<size_t>(HEIGHT - 1 - y) * WIDTH,
                    topDown.data() + static_cast<size_t>(y) * WIDTH, WIDTH);
    }
    return memory;
}

void brushkitMakeGif(benchmark::State& state, std::vector<uint8_t> (*make)()) {
    const std::vector<uint8_t> memory = bottomUpOf(make());
    const std::array<uint8_t, 1024> colors = palette();
    std::vector<uint8_t> gif(BK_GIF_CAPACITY(WIDTH, HEIGHT));
    int32_t size = 0;
    for (auto _ : state) {
        size = makeGif(memory, colors, gif);
        benchmark::DoNotOptimize(gif.data());
    }
    if (size <= 0) {
        state.SkipWithError("BK_MakeGif wrote nothing");
    }
    state.SetBytesProcessed(state.iterations() * PIXELS);
    state.counters["gif_bytes"] = size;
}

void giflibEGifPutLine(benchmark::State& state, std::vector<uint8_t> (*make)()) {
    std::vector<uint8_t> picture = make();
    const std::array<uint8_t, 1024> entries = palette();
    std::array<GifColorType, 256> table{};
    for (int i = 0; i < 256; ++i) {
        table[i] = {entries[4 * i + 2], entries[4 * i + 1], entries[4 * i]};
    }
    ColorMapObject* colors = GifMakeMapObject(256, table.data());
    MemoryWriter writer;
    writer.bytes.resize(BK_GIF_CAPACITY(WIDTH, HEIGHT));
    size_t size = 0;
    for (auto _ : state) {
        size = giflibEncode(picture, colors, writer);
        benchmark::DoNotOptimize(writer.bytes.data());
    }
    GifFreeMapObject(colors);
    if (size == 0) {
        state.SkipWithError("giflib failed");
    }
    state.SetBytesProcessed(state.iterations() * PIXELS);
    state.counters["gif_bytes"] = static_cast<double>(size);
}

BENCHMARK_CAPTURE(brushkitMakeGif, drawing, drawing);
BENCHMARK_CAPTURE(giflibEGifPutLine, drawing, drawing);
BENCHMARK_CAPTURE(brushkitMakeGif, gradient, gradient);
BENCHMARK_CAPTURE(giflibEGifPutLine, gradient, gradient);
BENCHMARK_CAPTURE(brushkitMakeGif, random, randomPixels);
BENCHMARK_CAPTURE(giflibEGifPutLine, random, randomPixels);

// Keeps each benchmark's CPU time, the median when repetitions are aggregated, else the fastest
// run, so the ratios can be printed after the run. CPU time, not wall time: on a shared machine
// the wall clock also counts other processes' turns.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const std::string name = run.run_name.str();
            const double time = run.GetAdjustedCPUTime();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    medians[name] = time;
                }
            } else if (fastest.count(name) == 0 || time < fastest[name]) {
                fastest[name] = time;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& name) const {
        if (const auto median = medians.find(name); median != medians.end()) {
            return median->second;
        }
        const auto best = fastest.find(name);
        return best != fastest.end() ? best->second : 0;
    }

  private:
    std::map<std::string, double> medians;
    std::map<std::string, double> fastest;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nBK_MakeGif speed over giflib's (same pictures, same run):\n");
    for (const char* picture : {"drawing", "gradient", "random"}) {
        const double ours = reporter.time(std::string("brushkitMakeGif/") + picture);
        const double theirs = reporter.time(std::string("giflibEGifPutLine/") + picture);
        if (ours > 0 && theirs > 0) {
            std::printf("  %-9s %.2fx\n", picture, theirs / ours);
        }
    }
    benchmark::Shutdown();
    return 0;
}
