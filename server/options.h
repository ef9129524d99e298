// The command line of the server program.
#pragma once

#include <cstdint>
#include <span>

inline constexpr int32_t DEFAULT_PORT = 49152;

struct Options {
    int32_t port = DEFAULT_PORT;
    bool debug = false;       // -d: debug lines on standard output
    bool logging = false;     // -f: drawing-log files
    bool saveBitmap = false;  // -b: a bitmap snapshot when the board empties
    bool portError = false;   // some -p value was not a port (1 to 65535); never cleared
};

// Parses the arguments after the program name. An option is an argument of exactly two
// characters starting with '-'; anything else is ignored. -p takes the next argument as a
// decimal number (leading blanks, optional sign, digits up to the first other character).
Options parseOptions(std::span<const char* const> arguments);
