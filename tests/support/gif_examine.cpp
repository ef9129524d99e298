/*
 * Takes GIF bytes apart independently of the encoder. giflib decodes the whole file from memory,
 * readImageData joins the data sub-blocks, readLzwCodes splits the joined bytes into
 * variable-width codes, and decodeLzwCodes rebuilds pixels from those codes. Each step's output
 * feeds the next, and the LZW decoder also flags codes that add a string already in the table or
 * name no known string. Only decodeWithGiflib reports to GoogleTest, through ADD_FAILURE.
 */
#include "support/gif_examine.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace brushkit_test {
namespace {

// A read cursor for giflib's callback. at never exceeds bytes->size().
struct MemoryReader {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

// Returns a short count at the end of the data. For example, with 10 bytes, at 8 and count 4, it
// copies 2 and returns 2.
int readFromMemory(GifFileType* file, GifByteType* out, int count) {
    auto* reader = static_cast<MemoryReader*>(file->UserData);
    const size_t n = std::min(static_cast<size_t>(count), reader->bytes->size() - reader->at);
    std::memcpy(out, reader->bytes->data() + reader->at, n);
    reader->at += n;
    return static_cast<int>(n);
}

// The 8-bit LZW clear and end codes. Table entries start right after them, at 258.
constexpr uint32_t CLEAR = 256;
constexpr uint32_t END = 257;

}  // namespace

std::optional<DecodedGif> decodeWithGiflib(const std::vector<uint8_t>& gif) {
    MemoryReader reader{&gif, 0};
    int error = 0;
    GifFileType* file = DGifOpen(&reader, readFromMemory, &error);
    if (file == nullptr) {
        ADD_FAILURE() << "DGifOpen: " << GifErrorString(error);
        return std::nullopt;
    }
    if (DGifSlurp(file) != GIF_OK) {
        ADD_FAILURE() << "DGifSlurp: " << GifErrorString(file->Error);
        // Closes the giflib handle before returning, as the success path does.
        DGifCloseFile(file, &error);
        return std::nullopt;
    }
    DecodedGif decoded;
    decoded.width = file->SWidth;
    decoded.height = file->SHeight;
    decoded.imageCount = file->ImageCount;
    if (file->SColorMap != nullptr) {
        for (int i = 0; i < file->SColorMap->ColorCount; ++i) {
            const GifColorType& color = file->SColorMap->Colors[i];
            decoded.colors.insert(decoded.colors.end(), {color.Red, color.Green, color.Blue});
        }
    }
    if (file->ImageCount > 0) {
        const SavedImage& image = file->SavedImages[0];
        // Only the first image is kept, as its own Width * Height raster.
        const size_t count = static_cast<size_t>(image.ImageDesc.Width) *
                             static_cast<size_t>(image.ImageDesc.Height);
        decoded.pixels.assign(image.RasterBits, image.RasterBits + count);
    }
    DGifCloseFile(file, &error);
    return decoded;
}

ImageData readImageData(const std::vector<uint8_t>& gif, size_t offset) {
    ImageData image;
    size_t at = offset;
    while (at < gif.size()) {
        // Each sub-block is a length byte followed by that many bytes, and a zero length ends the
        // list. For example, 3 a b c 0 at the offset gives blockLengths {3}, data "abc" and end
        // offset + 5.
        const size_t length = gif[at++];
        if (length == 0) {
            image.end = at;
            break;
        }
        image.blockLengths.push_back(length);
        // A block cut short by the end of the file keeps its full length but copies only the bytes
        // present, and end stays 0.
        const size_t available = std::min(length, gif.size() - at);
        image.data.insert(image.data.end(), gif.begin() + static_cast<std::ptrdiff_t>(at),
                          gif.begin() + static_cast<std::ptrdiff_t>(at + available));
        at += length;
    }
    return image;
}

std::vector<LzwCode> readLzwCodes(const std::vector<uint8_t>& data) {
    const size_t totalBits = data.size() * 8;
    // Bits are read least significant first, and stream bit b is bit b % 8 of byte b / 8.
    const auto bitsAt = [&](size_t bit, int width) {
        uint32_t value = 0;
        for (int k = 0; k < width; ++k) {
            const size_t b = bit + static_cast<size_t>(k);
            value |= static_cast<uint32_t>((data[b / 8] >> (b % 8)) & 1) << k;
        }
        return value;
    };
    std::vector<LzwCode> codes;
    size_t bit = 0;
    uint32_t next = 258;     // the next table entry a decoder would assign
    bool afterClear = true;  // the next code adds no entry
    while (true) {
        int width = 9;
        // The smallest width from 9 to 12 that can name next. For example, next 511 gives 9 and
        // next 512 gives 10.
        while (width < 12 && next >= (1u << width)) {
            ++width;
        }
        // Right after a widening, the previous width is tried first and kept only if it reads END.
        const bool justWidened = width > 9 && next == (1u << (width - 1));
        if (justWidened && bit + static_cast<size_t>(width - 1) <= totalBits &&
            bitsAt(bit, width - 1) == END) {
            width -= 1;
        }
        // Too few bits left for a code ends the list without an end code.
        if (bit + static_cast<size_t>(width) > totalBits) {
            break;
        }
        const uint32_t code = bitsAt(bit, width);
        bit += static_cast<size_t>(width);
        codes.push_back({code, width, bit});
        if (code == END) {
            break;
        }
        if (code == CLEAR) {
            next = 258;
            afterClear = true;
        } else if (afterClear) {
            afterClear = false;
        } else if (next < 4096) {
            ++next;
        }
    }
    return codes;
}

LzwDecoding decodeLzwCodes(const std::vector<LzwCode>& codes) {
    LzwDecoding result;
    // Entry k: prefix code and last pixel; codes below 256 are single pixels.
    std::vector<uint32_t> prefix(4096);
    std::vector<uint8_t> last(4096);
    // The (prefix, pixel) pairs added since the last clear, used to spot a string added twice.
    std::set<std::pair<uint32_t, uint8_t>> known;
    uint32_t next = 258;
    constexpr uint32_t NONE = UINT32_MAX;  // no previous code since the last clear
    uint32_t previous = NONE;
    // Follows prefix links back to a single-pixel code, collecting last pixels, then reverses
    // them. For example, entry 258 = (65, 66) gives {65, 66}.
    const auto stringOf = [&](uint32_t code) {
        std::vector<uint8_t> string;
        while (code >= 258) {
            string.push_back(last[code]);
            code = prefix[code];
        }
        string.push_back(static_cast<uint8_t>(code));
        return std::vector<uint8_t>(string.rbegin(), string.rend());
    };
    for (const LzwCode& code : codes) {
        if (code.code == CLEAR) {
            next = 258;
            known.clear();
            previous = NONE;
            continue;
        }
        if (code.code == END) {
            break;
        }
        const bool inTable = code.code < 256 || (code.code >= 258 && code.code < next);
        // The code not yet defined: with previous 65 and next 258, code 258 becomes 65 + 65 and
        // outputs 65 65.
        const bool nextEntry = code.code == next && previous != NONE && next < 4096;
        if (!inTable && !nextEntry) {
            result.invalidCode = true;
            break;
        }
        // The entry is added before output, so stringOf(code) also works when code equals the
        // entry just added. At 4096, entries stop.
        if (previous != NONE && next < 4096) {
            const uint8_t first =
                code.code < next ? stringOf(code.code).front() : stringOf(previous).front();
            if (!known.insert({previous, first}).second) {
                result.addedAKnownString = true;
            }
            prefix[next] = previous;
            last[next] = first;
            ++next;
        }
        const std::vector<uint8_t> string = stringOf(code.code);
        result.pixels.insert(result.pixels.end(), string.begin(), string.end());
        previous = code.code;
    }
    return result;
}

}  // namespace brushkit_test
