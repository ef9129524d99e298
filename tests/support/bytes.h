// Byte strings as the tests and benchmarks build and compare them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace board_test {

using Bytes = std::vector<uint8_t>;
using Duration = std::chrono::milliseconds;

// Bytes in a RAW picture frame: 500 x 250 palette indices, top row first.
inline constexpr size_t FRAME_BYTES = 125000;
inline constexpr size_t ROW_BYTES = 500;

Bytes bytesOf(std::string_view text);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes le32(int32_t value);

// "0a ff 3d" for up to `limit` bytes, with a note of how many more there were.
std::string hex(const Bytes& bytes, size_t limit = 64);
// Text with every byte outside printable ASCII written as \xHH (console texts are Shift-JIS).
std::string printable(std::string_view text);
// Empty when equal; otherwise where the two first differ, with the bytes around that place.
std::string describeMismatch(const Bytes& expected, const Bytes& actual);

// A RAW frame in which neighbouring bytes and rows differ, varied by `seed`.
Bytes patternFrame(uint8_t seed);

Bytes readFileBytes(const std::filesystem::path& path);

}  // namespace board_test
