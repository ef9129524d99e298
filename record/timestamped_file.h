// Files named after the local time ("YYYYMMDDhhmmss.ext"), as logs and snapshots are. A file is
// always created new: an existing file of the same name is never truncated or appended to.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

// The current local time.
std::tm currentLocalTime();

// "YYYYMMDDhhmmss.<extension>" for `number` 0, "YYYYMMDDhhmmss_<number>.<extension>" otherwise.
std::string timestampedName(const std::tm& time, int number, const char* extension);

// Creates "YYYYMMDDhhmmss.<extension>" in the current directory for writing bytes; if that
// cannot be created (for example because it already exists), tries "YYYYMMDDhhmmss_1.<extension>"
// up to "_9". Returns the open stream of the first name created, which the caller owns and
// closes, or nullptr when all ten fail (errno then tells why the last one failed). When `path`
// is given it receives the name that was created.
std::FILE* createTimestampedFile(const std::tm& time, const char* extension,
                                 std::string* path = nullptr);
