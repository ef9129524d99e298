// Loading with dlopen.
#include <dlfcn.h>

#include "plugin/library_loader.h"

namespace brushkit_test {

void* loadLibrary(const char* path, std::string& error) {
    // RTLD_NOW makes an unresolved symbol fail the load here; RTLD_LOCAL keeps the library's
    // symbols out of global lookup.
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror describes why the dlopen just made failed.
        error = dlerror();
    }
    return library;
}

BK_Export findExport(void* library, const char* name) {
    return reinterpret_cast<BK_Export>(dlsym(library, name));
}

}  // namespace brushkit_test
