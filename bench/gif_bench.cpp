// BK_MakeGif, called through the export as a host calls it, against giflib's own encoder
// (EGifPutLine into memory) on the same 500 x 250 pictures of every kind.
//
// First every image is checked: giflib must decode it to the picture, and its bytes must be
// those listed in EXPECTED_DIGESTS (the encoder's output is fixed; a faster encoder may not
// change a byte). Then Google Benchmark prints MB/s of pixels for each encoder and picture, and
// last comes the table of ratios: rounds in which the two encoders take turns on each picture,
// giflib's CPU time over BK_MakeGif's, as the median and the range over the rounds.
//
// Options besides Google Benchmark's: --rounds=N (default 15; 0 leaves the table out),
// --ratios-only, --digests (print the digests of the current images and stop).
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gif_bench_pictures.h"
#include "plugin/brushkit.h"

namespace {

using gif_bench::HEIGHT;
using gif_bench::Picture;
using gif_bench::PIXELS;
using gif_bench::WIDTH;

// FNV-1a of each picture's whole GIF image, as BK_MakeGif writes it.
const std::map<std::string, uint64_t> EXPECTED_DIGESTS = {
    {"diagonal", 0x7b8b0bb6b3be34b0u},       {"diagonal-left", 0xde41ab0facb8cb22u},
    {"steep", 0x8a0fa7991529dc49u},          {"shallow", 0xafba9f69777bf26eu},
    {"steep-left", 0x76e7116d37838b30u},     {"across", 0xb303ad94f143e2e0u},
    {"down", 0x6cdaefa965f86a6eu},           {"steps", 0xb2ad9b4c35524b72u},
    {"cycling", 0x8409b984011c8b12u},        {"radial", 0xe23832eccfa48d56u},
    {"noisy-diagonal", 0x36084131e70035feu}, {"photo", 0xa57d2bb3f8cdda7fu},
    {"dithered", 0xcef4a9442ed6ed4cu},       {"random", 0xf52ddcf9a8f3c4ceu},
    {"drawing", 0x94647534314cacabu},        {"line-drawing", 0xece77f7383b3c703u},
    {"shapes", 0x616a32ace2bbbff2u},         {"text", 0xeb9e2f16e54fd012u},
};

uint64_t digestOf(const uint8_t* bytes, size_t count) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (size_t i = 0; i < count; ++i) {
        hash = (hash ^ bytes[i]) * 0x100000001b3u;
    }
    return hash;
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

// BK_MakeGif on one picture, screen rows stored bottom line first.
class OurEncoder {
  public:
    explicit OurEncoder(const Picture& picture)
        : bottomUp(picture.pixels.size()), colors(palette()), gif(BK_GIF_CAPACITY(WIDTH, HEIGHT)) {
        for (int32_t y = 0; y < HEIGHT; ++y) {
            std::memcpy(bottomUp.data() + static_cast<size_t>(HEIGHT - 1 - y) * WIDTH,
                        picture.pixels.data() + static_cast<size_t>(y) * WIDTH, WIDTH);
        }
    }
    // Returns the image size.
    int32_t encode() {
        host.context[BK_HOST_ERROR_CODE] = reinterpret_cast<uintptr_t>(&host.errorCode);
        host.context[BK_HOST_NEXT_VARIABLE_BUFFER] =
            reinterpret_cast<uintptr_t>(&nextVariableBuffer);
        host.context[BK_HOST_NEXT_INT_PARAMETER] = reinterpret_cast<uintptr_t>(&nextIntParameter);
        host.context[BK_HOST_SCREEN_BUFFER] = reinterpret_cast<uintptr_t>(&screenBuffer);
        host.screen[BK_SCREEN_VALID] = 1;
        host.screen[BK_SCREEN_WIDTH] = WIDTH;
        host.screen[BK_SCREEN_HEIGHT] = HEIGHT;
        host.screen[BK_SCREEN_MODE] = BK_MODE_INDEXED;
        host.screen[BK_SCREEN_PIXELS] = reinterpret_cast<uintptr_t>(bottomUp.data());
        host.screen[BK_SCREEN_PALETTE] = reinterpret_cast<uintptr_t>(colors.data());
        int32_t size = 0;
        host.args = {1, reinterpret_cast<uintptr_t>(gif.data()),
                     reinterpret_cast<uintptr_t>(&size)};
        host.next = 0;
        BK_MakeGif(host.context.data(), 0, 0, 0);
        benchmark::DoNotOptimize(gif.data());
        return size;
    }
    const std::vector<uint8_t>& bytes() const { return gif; }

  private:
    std::vector<uint8_t> bottomUp;
    std::array<uint8_t, 1024> colors;
    std::vector<uint8_t> gif;
};

// giflib's encoder on one picture, writing into memory.
class GiflibEncoder {
  public:
    explicit GiflibEncoder(const Picture& picture) : pixels(picture.pixels) {
        const std::array<uint8_t, 1024> entries = palette();
        std::array<GifColorType, 256> table{};
        for (int i = 0; i < 256; ++i) {
            table[i] = {entries[4 * i + 2], entries[4 * i + 1], entries[4 * i]};
        }
        colors = GifMakeMapObject(256, table.data());
        out.resize(BK_GIF_CAPACITY(WIDTH, HEIGHT));
    }
    ~GiflibEncoder() { GifFreeMapObject(colors); }
    GiflibEncoder(const GiflibEncoder&) = delete;
    GiflibEncoder& operator=(const GiflibEncoder&) = delete;

    // Returns the image size, or 0 on an error.
    size_t encode() {
        size = 0;
        int error = 0;
        GifFileType* file = EGifOpen(this, write, &error);
        if (file == nullptr) {
            return 0;
        }
        bool ok = EGifPutScreenDesc(file, WIDTH, HEIGHT, 8, 0, colors) == GIF_OK &&
                  EGifPutImageDesc(file, 0, 0, WIDTH, HEIGHT, false, nullptr) == GIF_OK;
        for (int32_t y = 0; ok && y < HEIGHT; ++y) {
            ok = EGifPutLine(file, pixels.data() + static_cast<size_t>(y) * WIDTH, WIDTH) == GIF_OK;
        }
        ok = EGifCloseFile(file, &error) == GIF_OK && ok;
        benchmark::DoNotOptimize(out.data());
        return ok ? size : 0;
    }

  private:
    static int write(GifFileType* file, const GifByteType* data, int count) {
        auto* self = static_cast<GiflibEncoder*>(file->UserData);
        if (self->size + static_cast<size_t>(count) > self->out.size()) {
            return 0;
        }
        std::memcpy(self->out.data() + self->size, data, static_cast<size_t>(count));
        self->size += static_cast<size_t>(count);
        return count;
    }

    std::vector<uint8_t> pixels;  // top line first; giflib takes a non-const line
    ColorMapObject* colors;
    std::vector<uint8_t> out;
    size_t size = 0;
};

struct MemoryReader {
    const uint8_t* bytes;
    size_t size;
    size_t at;
};

int readFromMemory(GifFileType* file, GifByteType* out, int count) {
    auto* reader = static_cast<MemoryReader*>(file->UserData);
    const size_t n = std::min(static_cast<size_t>(count), reader->size - reader->at);
    std::memcpy(out, reader->bytes + reader->at, n);
    reader->at += n;
    return static_cast<int>(n);
}

// True when giflib decodes `gif` to exactly `pixels`.
bool decodesTo(const uint8_t* gif, size_t size, const std::vector<uint8_t>& pixels) {
    MemoryReader reader{gif, size, 0};
    int error = 0;
    GifFileType* file = DGifOpen(&reader, readFromMemory, &error);
    if (file == nullptr) {
        return false;
    }
    const bool ok = DGifSlurp(file) == GIF_OK && file->ImageCount == 1 && file->SWidth == WIDTH &&
                    file->SHeight == HEIGHT &&
                    std::equal(pixels.begin(), pixels.end(), file->SavedImages[0].RasterBits);
    DGifCloseFile(file, &error);
    return ok;
}

// Checks every picture's image; prints each fault and returns false if there is one.
bool imagesAreUnchanged(const std::vector<Picture>& pictures, bool printDigests) {
    bool unchanged = true;
    for (const Picture& picture : pictures) {
        OurEncoder ours(picture);
        const int32_t size = ours.encode();
        const uint64_t digest = digestOf(ours.bytes().data(), static_cast<size_t>(size));
        if (printDigests) {
            std::printf("    {\"%s\", 0x%016llxu},\n", picture.name.c_str(),
                        static_cast<unsigned long long>(digest));
            continue;
        }
        if (size <= 0 ||
            !decodesTo(ours.bytes().data(), static_cast<size_t>(size), picture.pixels)) {
            std::fprintf(stderr, "%s: giflib does not decode BK_MakeGif's image to the picture\n",
                         picture.name.c_str());
            unchanged = false;
        }
        const auto expected = EXPECTED_DIGESTS.find(picture.name);
        if (expected == EXPECTED_DIGESTS.end() || expected->second != digest) {
            std::fprintf(stderr, "%s: the image bytes changed (digest %016llx)\n",
                         picture.name.c_str(), static_cast<unsigned long long>(digest));
            unchanged = false;
        }
        GiflibEncoder theirs(picture);
        if (theirs.encode() == 0) {
            std::fprintf(stderr, "%s: giflib failed\n", picture.name.c_str());
            unchanged = false;
        }
    }
    return unchanged;
}

void brushkitMakeGif(benchmark::State& state, const Picture& picture) {
    OurEncoder encoder(picture);
    int32_t size = 0;
    for (auto _ : state) {
        size = encoder.encode();
    }
    state.SetBytesProcessed(state.iterations() * PIXELS);
    state.counters["gif_bytes"] = size;
}

void giflibEGifPutLine(benchmark::State& state, const Picture& picture) {
    GiflibEncoder encoder(picture);
    size_t size = 0;
    for (auto _ : state) {
        size = encoder.encode();
    }
    state.SetBytesProcessed(state.iterations() * PIXELS);
    state.counters["gif_bytes"] = static_cast<double>(size);
}

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// CPU seconds per encode over `count` encodes.
template <class Encoder>
double secondsPerEncode(Encoder& encoder, int count) {
    const double start = threadSeconds();
    for (int i = 0; i < count; ++i) {
        encoder.encode();
    }
    return (threadSeconds() - start) / count;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each round times both encoders on every picture, taking turns, the first one alternating from
// round to round; a turn is enough encodes for about 20 ms of giflib.
void printRatios(const std::vector<Picture>& pictures, int rounds) {
    std::printf(
        "\nBK_MakeGif against giflib's EGifPutLine, %d interleaved rounds, CPU time per "
        "500 x 250 image:\n",
        rounds);
    std::printf("  %-15s %10s %10s %8s %8s %8s\n", "picture", "ours us", "giflib us", "ratio",
                "min", "max");
    double lowest = 0;
    std::string lowestName;
    for (const Picture& picture : pictures) {
        OurEncoder ours(picture);
        GiflibEncoder theirs(picture);
        const int count = std::max(1, static_cast<int>(0.02 / secondsPerEncode(theirs, 3)));
        std::vector<double> ourTimes, theirTimes, ratios;
        for (int round = 0; round < rounds; ++round) {
            double our = 0, their = 0;
            if (round % 2 == 0) {
                our = secondsPerEncode(ours, count);
                their = secondsPerEncode(theirs, count);
            } else {
                their = secondsPerEncode(theirs, count);
                our = secondsPerEncode(ours, count);
            }
            ourTimes.push_back(our);
            theirTimes.push_back(their);
            ratios.push_back(their / our);
        }
        const double ratio = median(ratios);
        std::printf("  %-15s %10.1f %10.1f %7.2fx %7.2fx %7.2fx\n", picture.name.c_str(),
                    1e6 * median(ourTimes), 1e6 * median(theirTimes), ratio,
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
        if (lowestName.empty() || ratio < lowest) {
            lowest = ratio;
            lowestName = picture.name;
        }
    }
    std::printf("  lowest median ratio: %.2fx (%s)\n", lowest, lowestName.c_str());
}

// Takes this program's own option `name` out of the arguments; returns its value, "" for a
// flag, or null when it is absent.
const char* takeOption(int& argc, char** argv, const char* name) {
    const size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, length) == 0 &&
            (argv[i][length] == '\0' || argv[i][length] == '=')) {
            const char* value = argv[i][length] == '=' ? argv[i] + length + 1 : "";
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            return value;
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const char* rounds = takeOption(argc, argv, "--rounds");
    const bool ratiosOnly = takeOption(argc, argv, "--ratios-only") != nullptr;
    const bool printDigests = takeOption(argc, argv, "--digests") != nullptr;
    benchmark::Initialize(&argc, argv);

    static const std::vector<Picture> pictures = gif_bench::benchPictures();
    if (!imagesAreUnchanged(pictures, printDigests)) {
        return 1;
    }
    if (printDigests) {
        return 0;
    }
    if (!ratiosOnly) {
        for (const Picture& picture : pictures) {
            benchmark::RegisterBenchmark(("brushkitMakeGif/" + picture.name).c_str(),
                                         brushkitMakeGif, picture);
            benchmark::RegisterBenchmark(("giflibEGifPutLine/" + picture.name).c_str(),
                                         giflibEGifPutLine, picture);
        }
        benchmark::RunSpecifiedBenchmarks();
    }
    const int roundCount = rounds != nullptr ? std::max(0, std::atoi(rounds)) : 15;
    if (roundCount > 0) {
        printRatios(pictures, roundCount);
    }
    benchmark::Shutdown();
    return 0;
}
