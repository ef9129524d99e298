// Drawing-log writer. The header goes out in six writes: magic with version, picture size, and
// one 6-byte group per slot.
#include "record/drawing_log.h"

#include <array>

#include "common/frame.h"
#include "record/log_format.h"
#include "record/timestamped_file.h"

// Adding a slot or a pen field must keep LOG_HEADER_SIZE in step, or the build stops here.
static_assert(LOG_PEN_RECORDS_OFFSET + MEMBER_SLOTS * LOG_SLOT_PEN_BYTES == LOG_HEADER_SIZE,
              "the header ends with the pens of every slot");

namespace {

// A short write counts as failure.
bool writeBytes(std::FILE* log, const uint8_t* bytes, std::size_t length) {
    return std::fwrite(bytes, 1, length, log) == length;
}

}  // namespace

std::FILE* openLogFile(const std::tm& time, std::string* path) {
    return createTimestampedFile(time, LOG_EXTENSION, path);
}

std::FILE* openLogFile(std::string* path) {
    return openLogFile(currentLocalTime(), path);
}

// Each write is made first and then combined with `written`, so all six writes are attempted even
// after one fails, and a single failure makes the whole result false.
bool writeLogHeader(std::FILE* log, const MemberSlots& slots) {
    const uint8_t magic[4] = {static_cast<uint8_t>(LOG_MAGIC[0]),
                              static_cast<uint8_t>(LOG_MAGIC[1]),
                              static_cast<uint8_t>(LOG_MAGIC[2]), LOG_VERSION};
    // Each dimension goes out low byte first; a width of 640, for example, would be written as
    // 0x80, 0x02.
    const uint8_t size[4] = {FRAME_WIDTH & 0xFF, FRAME_WIDTH >> 8, FRAME_HEIGHT & 0xFF,
                             FRAME_HEIGHT >> 8};
    static_assert(sizeof magic + sizeof size == LOG_PEN_RECORDS_OFFSET);
    bool written = writeBytes(log, magic, sizeof magic);
    written = writeBytes(log, size, sizeof size) && written;
    for (std::size_t s = 0; s < slots.size(); ++s) {
        // The slot index sits in the high bits of each code byte, so a reader can tell which slot
        // a pen value belongs to.
        const auto stamp = static_cast<uint8_t>(s << LOG_SLOT_SHIFT);
        // Each group is three pairs of a tagged code byte and its value: pen width, fore colour,
        // back colour.
        const std::array<uint8_t, LOG_SLOT_PEN_BYTES> pens = {
            static_cast<uint8_t>(LOG_PEN_WIDTH_CODE | stamp),  slots[s].penWidth,
            static_cast<uint8_t>(LOG_FORE_COLOR_CODE | stamp), slots[s].foreColor,
            static_cast<uint8_t>(LOG_BACK_COLOR_CODE | stamp), slots[s].backColor};
        written = writeBytes(log, pens.data(), pens.size()) && written;
    }
    return written;
}

// The record bytes go out as given, with no length or framing added.
bool writeLogRecord(std::FILE* log, const uint8_t* record, std::size_t length) {
    return writeBytes(log, record, length);
}
