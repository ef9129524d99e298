// The two file services record/ needs that the C library does not give on every platform:
// the local time in a thread-safe way, and creating a file that must not exist yet.
// file_platform_posix.cpp and file_platform_win32.cpp implement them; nothing else in record/
// differs between platforms.
#pragma once

#include <cstdio>
#include <ctime>

// Converts `time` to the local time; false when it cannot.
bool toLocalTime(std::time_t time, std::tm& local);

// Opens `name` for writing bytes if, and only if, no file of that name exists: it is created
// new and never truncated. nullptr when it exists or cannot be created (errno tells why).
std::FILE* createNewFile(const char* name);
