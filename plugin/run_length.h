// The run-length operations on a host screen, on top of the shared SRL codec.
#pragma once

#include <cstdint>

#include "plugin/host_context.h"

namespace brushkit {

// Writes the screen as an SRL stream at the start of `out`, after clearing its first
// width * height bytes, and stores the stream length at `length` (0 when the stream would not fit
// in width * height bytes, or the screen has no pixels). A screen that is missing, not valid or
// not in the indexed mode leaves `out` and `length` untouched.
void makeSrle(const ScreenBuffer& screen, void* out, void* length);

// Paints `length` stream bytes into the screen and stores at `error` 1 when the stream held more
// pixels than the screen, 0 otherwise. A missing screen holds no pixels. `valid` and `mode` are
// not looked at.
void loadRunLengthData(const ScreenBuffer& screen, const void* stream, int32_t length, void* error);

}  // namespace brushkit
