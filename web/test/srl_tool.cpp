// The C++ SRL codec behind a pipe, so that the browser client's codec can be compared with it
// and timed beside it. Standard input: width and height (32-bit little-endian), then the input.
//   srl_tool encode         input: width * height pixels, top row first; output: the stream
//                           (nothing when the encoder gives up)
//   srl_tool decode         input: the stream; output: width * height pixels (0 where the
//                           stream does not reach), then one byte, 1 when it overflowed
//   srl_tool time <runs>    input as for encode; output: one line per run, nanoseconds of one
//                           encode
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/srl.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readAll() {
    Bytes bytes;
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return bytes;
}

int32_t readInt(const Bytes& bytes, size_t at) {
    return static_cast<int32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                (static_cast<uint32_t>(bytes[at + 3]) << 24));
}

// The encoder takes its rows bottom-up, as a host screen stores them.
Bytes bottomUp(const uint8_t* pixels, int32_t width, int32_t height) {
    Bytes rows(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int32_t row = 0; row < height; ++row) {
        std::memcpy(rows.data() + static_cast<size_t>(height - 1 - row) * width,
                    pixels + static_cast<size_t>(row) * width, static_cast<size_t>(width));
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s encode | decode | time <runs>\n", argv[0]);
        return 2;
    }
    const Bytes input = readAll();
    if (input.size() < 8) {
        std::fprintf(stderr, "missing width and height\n");
        return 2;
    }
    const int32_t width = readInt(input, 0);
    const int32_t height = readInt(input, 4);
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
    const uint8_t* const body = input.data() + 8;
    const size_t bodySize = input.size() - 8;
    const bool encoding = std::strcmp(argv[1], "encode") == 0 || std::strcmp(argv[1], "time") == 0;
    if (encoding && bodySize != size) {
        std::fprintf(stderr, "expected %zu pixels, got %zu\n", size, bodySize);
        return 2;
    }
    if (std::strcmp(argv[1], "encode") == 0) {
        const Bytes rows = bottomUp(body, width, height);
        Bytes stream(size);
        const int32_t length = encodeSrl(stream.data(), width, height, rows.data());
        std::fwrite(stream.data(), 1, static_cast<size_t>(length), stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "decode") == 0) {
        Bytes frame(size + 1, 0);
        LinearTarget target{frame.data()};
        const bool overflow =
            decodeSrl(body, static_cast<int32_t>(bodySize), static_cast<int32_t>(size), target);
        frame[size] = overflow ? 1 : 0;
        std::fwrite(frame.data(), 1, frame.size(), stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "time") == 0 && argc == 3) {
        const int runs = std::atoi(argv[2]);
        const Bytes rows = bottomUp(body, width, height);
        Bytes stream(size);
        int32_t total = 0;
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            total += encodeSrl(stream.data(), width, height, rows.data());
            const auto end = std::chrono::steady_clock::now();
            const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start);
            std::printf("%lld\n", static_cast<long long>(elapsed.count()));
        }
        std::fprintf(stderr, "%d\n", total);  // keeps the work from being optimised away
        return 0;
    }
    std::fprintf(stderr, "unknown command %s\n", argv[1]);
    return 2;
}
