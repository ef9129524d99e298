// Snapshot writer. The template is read before the output exists and every write is checked,
// so a snapshot is either complete on disk or not there at all.
#include "record/snapshot.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "common/frame.h"
#include "common/srl.h"
#include "record/timestamped_file.h"

namespace {

std::string errorText(int error) {
    return std::generic_category().message(error);
}

void reportNotSaved(const std::string& reason) {
    std::fprintf(stderr, "snapshot not saved: %s\n", reason.c_str());
    std::fflush(stderr);
}

// Reads all of `path`. On failure returns false with errno telling why.
bool readWholeFile(const char* path, std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    uint8_t block[4096];
    std::size_t count;
    while ((count = std::fread(block, 1, sizeof block, file)) > 0) {
        bytes.insert(bytes.end(), block, block + count);
    }
    const bool failed = std::ferror(file) != 0;
    const int readError = errno != 0 ? errno : EIO;
    std::fclose(file);
    if (failed) {
        errno = readError;
        return false;
    }
    return true;
}

bool writeBytes(std::FILE* file, const uint8_t* bytes, std::size_t length) {
    return std::fwrite(bytes, 1, length, file) == length;
}

// A bitmap stores its rows bottom-up; a RAW frame lists them top row first.
bool writeRowsBottomUp(std::FILE* file, const uint8_t* frame) {
    for (int32_t row = FRAME_HEIGHT - 1; row >= 0; --row) {
        if (!writeBytes(file, frame + row * FRAME_WIDTH, FRAME_WIDTH)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string saveSnapshot(int32_t mode, const uint8_t* image, int32_t imageLength, bool debug,
                         const std::tm& time, const char* templatePath) {
    std::vector<uint8_t> templateBytes;
    errno = 0;
    if (!readWholeFile(templatePath, templateBytes)) {
        reportNotSaved(std::string("cannot read ") + templatePath + ": " + errorText(errno));
        return {};
    }

    const uint8_t* frame = nullptr;  // the RAW frame to write, if the mode has pixels
    std::unique_ptr<uint8_t[]> decoded;
    if (mode == IMAGE_MODE_RAW) {
        frame = image;
    } else if (mode == IMAGE_MODE_SRL) {
        assert(imageLength >= 0 && imageLength <= FRAME_SIZE);
        // Zero-filled, so pixels a short stream does not reach are 0. An overflow only ends
        // the decoding: the frame holds the first FRAME_SIZE pixels. The clamp keeps a build
        // without asserts from reading past the picture buffer.
        decoded = std::make_unique<uint8_t[]>(FRAME_SIZE);
        LinearTarget target{decoded.get()};
        decodeSrl(image, std::clamp(imageLength, 0, FRAME_SIZE), FRAME_SIZE, target);
        frame = decoded.get();
    }

    std::string path;
    std::FILE* file = createTimestampedFile(time, SNAPSHOT_EXTENSION, &path);
    if (file == nullptr) {
        reportNotSaved("cannot create " + timestampedName(time, 0, SNAPSHOT_EXTENSION) +
                       " or its _1 to _9 names: " + errorText(errno));
        return {};
    }

    errno = 0;
    bool written = writeBytes(file, templateBytes.data(), templateBytes.size());
    if (frame != nullptr) {
        if (debug) {
            std::printf("save BMP (%s)\n", mode == IMAGE_MODE_RAW ? "RAW" : "SRL");
            std::fflush(stdout);
        }
        written = written && writeRowsBottomUp(file, frame);
    }
    int writeError = errno;
    // Buffered bytes reach the disk at the close, so its result counts as a write.
    if (std::fclose(file) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (!written) {
        std::remove(path.c_str());
        reportNotSaved("cannot write " + path + ": " +
                       errorText(writeError != 0 ? writeError : EIO));
        return {};
    }
    return path;
}

std::string saveSnapshot(int32_t mode, const uint8_t* image, int32_t imageLength, bool debug) {
    return saveSnapshot(mode, image, imageLength, debug, currentLocalTime());
}
