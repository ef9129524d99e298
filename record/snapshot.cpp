// Snapshot writer. The template is read before the output exists and every write is checked,
// so a snapshot is either complete on disk or not there at all.
#include "record/snapshot.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "common/frame.h"
#include "common/srl.h"
#include "record/timestamped_file.h"

namespace {

std::string errorText(int error) {
    return std::generic_category().message(error);
}

SnapshotOutcome notSaved(std::string reason) {
    SnapshotOutcome outcome;
    outcome.failure = std::move(reason);
    return outcome;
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

SnapshotOutcome saveSnapshot(int32_t mode, const uint8_t* image, int32_t imageLength,
                             const std::tm& time, const char* templatePath) {
    std::vector<uint8_t> templateBytes;
    errno = 0;
    if (!readWholeFile(templatePath, templateBytes)) {
        return notSaved(std::string("cannot read ") + templatePath + ": " + errorText(errno));
    }

    SnapshotOutcome outcome;
    const uint8_t* frame = nullptr;  // the RAW frame to write, if the mode has pixels
    std::unique_ptr<uint8_t[]> decoded;
    if (mode == IMAGE_MODE_RAW) {
        frame = image;
        outcome.rows = SnapshotOutcome::Rows::fromRaw;
    } else if (mode == IMAGE_MODE_SRL) {
        outcome.rows = SnapshotOutcome::Rows::fromSrl;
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
        return notSaved("cannot create " + path + ": " + errorText(errno));
    }

    errno = 0;
    bool written = writeBytes(file, templateBytes.data(), templateBytes.size());
    if (frame != nullptr) {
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
        return notSaved("cannot write " + path + ": " +
                        errorText(writeError != 0 ? writeError : EIO));
    }
    outcome.path = std::move(path);
    return outcome;
}

SnapshotOutcome saveSnapshot(int32_t mode, const uint8_t* image, int32_t imageLength) {
    return saveSnapshot(mode, image, imageLength, currentLocalTime());
}
