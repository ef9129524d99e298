// Option parsing.
#include "server/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long MAX_PORT = 65535;

// The value of a -p argument, or 0 when it is no number or lies outside the int range.
int32_t parsePortValue(const char* text) {
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        return 0;
    }
    return static_cast<int32_t>(value);
}

}  // namespace

Options parseOptions(std::span<const char* const> arguments) {
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const char* argument = arguments[i];
        if (argument[0] != '-' || std::strlen(argument) != 2) {
            continue;
        }
        switch (argument[1]) {
            case 'b':
                options.saveBitmap = true;
                break;
            case 'd':
                options.debug = true;
                break;
            case 'f':
                options.logging = true;
                break;
            case 'p':
                if (i + 1 == arguments.size()) {
                    return options;  // a trailing -p is ignored
                }
                options.port = parsePortValue(arguments[++i]);
                // The listener takes 16 bits: anything else would listen on another port
                // than the banner shows.
                if (options.port < 1 || options.port > MAX_PORT) {
                    options.portError = true;
                }
                break;
            default:
                break;
        }
    }
    return options;
}
