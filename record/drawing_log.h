// Drawing-log files: creating one, its header, and appending relayed messages. The caller owns
// the stream and its lifetime (close it when the sheet ends); file layout in log_format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "common/member_slot.h"

// Creates a new log file named after `time` (see createTimestampedFile, extension "dwl"),
// opened for writing bytes. Never replaces an existing file: a taken name moves on to the next
// number. Returns nullptr (errno says why) only when a file cannot be created at all. `path`,
// when given, receives the name (see createTimestampedFile).
std::FILE* openLogFile(const std::tm& time, std::string* path = nullptr);
std::FILE* openLogFile(std::string* path = nullptr);  // named after the current local time

// Writes the LOG_HEADER_SIZE-byte header: magic and version, picture size, and the pens of all
// four slots, free or taken. Returns false if a write failed.
bool writeLogHeader(std::FILE* log, const MemberSlots& slots);

// Appends one relayed message (2 to 17 bytes) in a single buffered write, no flush. Returns
// false if the write failed.
bool writeLogRecord(std::FILE* log, const uint8_t* record, std::size_t length);
