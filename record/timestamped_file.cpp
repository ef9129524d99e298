// Time-stamped names and exclusive creation; the one place that decides a log's or snapshot's name.
#include "record/timestamped_file.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "record/file_platform.h"

std::string timestampedName(const std::tm& time, int number, const char* extension) {
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", time.tm_year + 1900,
                  time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    std::string name = stamp;
    if (number > 0) {
        name += '_';
        name += std::to_string(number);
    }
    name += '.';
    name += extension;
    return name;
}

std::tm currentLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local;
    if (!toLocalTime(now, local)) {
        std::memset(&local, 0, sizeof local);
    }
    return local;
}

std::FILE* createTimestampedFile(const std::tm& time, const char* extension, std::string* path) {
    std::string name;
    // Only a taken name moves on to the next number; any other failure would fail for every
    // name alike. The bound is the counter's range, far beyond any number of files a directory
    // can hold.
    for (int number = 0; number < INT_MAX; ++number) {
        name = timestampedName(time, number, extension);
        // Created new or not at all; an existing file is never reused.
        if (std::FILE* file = createNewFile(name.c_str())) {
            if (path != nullptr) {
                *path = name;
            }
            return file;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    const int error = errno;
    if (path != nullptr) {
        *path = name;
    }
    errno = error;
    return nullptr;
}
