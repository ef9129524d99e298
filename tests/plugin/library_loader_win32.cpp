// Loading with LoadLibrary, by file name: the DLL lies beside the test program, where a host's
// own DLLs are found first.
#include <windows.h>

#include "plugin/library_loader.h"

namespace brushkit_test {

void* loadLibrary(const char* path, std::string& error) {
    const HMODULE library = ::LoadLibraryA(path);
    if (library == nullptr) {
        error = "LoadLibrary error " + std::to_string(::GetLastError());
    }
    return library;
}

BK_Export findExport(void* library, const char* name) {
    // Through the generic function type: GetProcAddress's own type is not the export's.
    const auto generic =
        reinterpret_cast<void (*)()>(::GetProcAddress(static_cast<HMODULE>(library), name));
    return reinterpret_cast<BK_Export>(generic);
}

}  // namespace brushkit_test
