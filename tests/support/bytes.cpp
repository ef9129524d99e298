// Byte-string helpers of the test support.
#include "support/bytes.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace board_test {

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The cast keeps the two's-complement bits, so -1 gives ff ff ff ff and 125000 gives 48 e8 01 00.
Bytes le32(int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
            static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
}

// At most `limit` bytes are shown, followed by the total when there are more. An empty input
// yields "(none)", which replaces the empty output.
std::string hex(const Bytes& bytes, size_t limit) {
    std::string out;
    char cell[4];
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(cell, sizeof cell, "%02x", bytes[i]);
        if (i != 0) {
            out += ' ';
        }
        out += cell;
    }
    if (bytes.size() > limit) {
        out += " ... (" + std::to_string(bytes.size()) + " bytes)";
    }
    if (bytes.empty()) {
        out = "(none)";
    }
    return out;
}

// Each cell holds the four characters of \xHH plus the terminator.
std::string printable(std::string_view text) {
    std::string out;
    char cell[5];
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            std::snprintf(cell, sizeof cell, "\\x%02x", byte);
            out += cell;
        }
    }
    return out;
}

// `at` is the first differing index, or the shorter length when one side is a prefix of the other.
// Both windows start 8 bytes earlier, when possible, and span up to 24 bytes, each clipped to its
// own side's size. For example, a difference at 20 shows bytes 12 to 35 of each side.
std::string describeMismatch(const Bytes& expected, const Bytes& actual) {
    if (expected == actual) {
        return {};
    }
    const auto differ =
        std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    const auto at = static_cast<size_t>(differ.first - expected.begin());
    const size_t from = at < 8 ? 0 : at - 8;
    auto window = [from](const Bytes& bytes) {
        const size_t begin = std::min(from, bytes.size());
        const size_t end = std::min(from + 24, bytes.size());
        return hex(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                         bytes.begin() + static_cast<std::ptrdiff_t>(end)));
    };
    return "first difference at byte " + std::to_string(at) + " (expected " +
           std::to_string(expected.size()) + " bytes, got " + std::to_string(actual.size()) +
           ")\n  expected from byte " + std::to_string(from) + ": " + window(expected) +
           "\n  actual   from byte " + std::to_string(from) + ": " + window(actual);
}

// The value wraps modulo 256 through the cast. Byte 0 equals seed, and byte 500, the first of row
// 1, is 249 + 1 + seed.
Bytes patternFrame(uint8_t seed) {
    Bytes frame(FRAME_BYTES);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i % 251 + i / ROW_BYTES + seed);
    }
    return frame;
}

// A file that cannot be opened yields empty Bytes, because the stream reports end of file at once.
Bytes readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace board_test
