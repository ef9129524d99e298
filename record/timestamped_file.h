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

// Creates "YYYYMMDDhhmmss.<extension>" in the current directory for writing bytes. While the
// name is taken (a file or directory of that name exists) it goes on with
// "YYYYMMDDhhmmss_1.<extension>", "_2", ... with no upper end, so any number of files within
// one second each get a name. Returns the open stream, which the caller owns and closes, or
// nullptr when a name could not be created for any other reason (an unwritable or removed
// directory, a full disk, no descriptors); errno then tells why. `path`, when given, receives
// the name created, or on failure the name whose creation failed.
std::FILE* createTimestampedFile(const std::tm& time, const char* extension,
                                 std::string* path = nullptr);
