// Drawing-log files: creating one, its header, and appending relayed messages. The caller owns
// the stream and its lifetime (close it when the sheet ends); file layout in log_format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "common/member_slot.h"

// Creates a new log file named after `time` (see createTimestampedFile, extension "dwl"),
// opened for writing bytes. Never replaces an existing file. Returns nullptr when none of the
// ten names could be created.
std::FILE* openLogFile(const std::tm& time);
std::FILE* openLogFile();  // named after the current local time

// Writes the LOG_HEADER_SIZE-byte header: magic and version, picture size, and the pens of all
// four slots, free or taken. Returns false if a write failed.
bool writeLogHeader(std::FILE* log, const MemberSlots& slots);

// Appends one relayed message (2 to 17 bytes) in a single buffered write, no flush. Returns
// false if the write failed.
bool writeLogRecord(std::FILE* log, const uint8_t* record, std::size_t length);
