// Loading the built library as a host on this platform does: dlopen or LoadLibrary.
#pragma once

#include <string>

#include "plugin/brushkit.h"

namespace brushkit_test {

// The loaded library, or nullptr with the reason in `error`. It stays loaded.
void* loadLibrary(const char* path, std::string& error);

// The export of that name, or nullptr.
BK_Export findExport(void* library, const char* name);

}  // namespace brushkit_test
