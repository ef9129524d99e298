// POSIX and C11 implementation of the file services.
#include "record/file_platform.h"

bool toLocalTime(std::time_t time, std::tm& local) {
    return localtime_r(&time, &local) != nullptr;
}

std::FILE* createNewFile(const char* name) {
    return std::fopen(name, "wbx");  // "x": create the file or fail
}
