// The debug lines of relayed commands (-d): how a command and its points read on the console.
#pragma once

#include <cstdint>
#include <string>

// Fills count x and y values from count consecutive 4-byte points: each coordinate is 16-bit
// little-endian sign-magnitude (bit 15 the sign), so 0x8000 is 0 and 0xFFFF is -32767.
void decodePoints(const uint8_t* bytes, int count, int* x, int* y);

// The debug line of a relayed command from `slot`, e.g. "2:SET_POINT:(10,-5)"; two-point
// commands show their second point first. Needs commandNames filled.
std::string debugLineFor(uint8_t slot, uint8_t code, const uint8_t* payload);
