// Debug-line formatting of relayed commands.
#include "server/debug_line.h"

#include <utility>

#include "server/command.h"
#include "server/protocol.h"

namespace {

// The magnitude is the low byte plus the high byte's lower seven bits, and bit 7 of the high byte
// is the sign. For example, bytes 0x0A, 0x81 give magnitude 0x10A = 266 with the sign set, so
// -266.
int decodeCoordinate(const uint8_t* bytes) {
    const int magnitude = bytes[0] | ((bytes[1] & 0x7F) << 8);
    return (bytes[1] & 0x80) != 0 ? -magnitude : magnitude;
}

}  // namespace

void decodePoints(const uint8_t* bytes, int count, int* x, int* y) {
    for (int i = 0; i < count; ++i) {
        // Each point takes POINT_SIZE bytes, with x at offset 0 and y at offset 2, so point 1
        // reads x from byte 4 and y from byte 6.
        x[i] = decodeCoordinate(bytes + POINT_SIZE * i);
        y[i] = decodeCoordinate(bytes + POINT_SIZE * i + 2);
    }
}

std::string debugLineFor(uint8_t slot, uint8_t code, const uint8_t* payload) {
    const CommandInfo& info = commandInfo(code);
    std::string line = std::to_string(slot) + ":" + commandNames.at(code);
    if (info.kind == CommandKind::attribute) {
        // Appended piece by piece: g++ 12 at -O3 misreads ":" + string as an overlapping copy
        // (-Wrestrict).
        line += ':';
        line += std::to_string(payload[0]);
    } else if (info.kind == CommandKind::points) {
        // These arrays hold at most four points, so info.pointCount must not exceed 4.
        int x[4];
        int y[4];
        decodePoints(payload, info.pointCount, x, y);
        if (info.pointCount == 2) {
            // Two-point lines show the second point first.
            std::swap(x[0], x[1]);
            std::swap(y[0], y[1]);
        }
        // The first point opens with ":(" and later points with "),(", so three points read
        // ":(x0,y0),(x1,y1),(x2,y2)" once the closing ")" is appended.
        for (int i = 0; i < info.pointCount; ++i) {
            line += (i == 0 ? ":(" : "),(") + std::to_string(x[i]) + "," + std::to_string(y[i]);
        }
        line += ")";
    }
    return line;
}
