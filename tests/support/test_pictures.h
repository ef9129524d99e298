// Pictures for the GIF and run-length tests, top line first, one palette index per pixel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace brushkit_test {

inline std::vector<uint8_t> randomPicture(int32_t width, int32_t height, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> picture(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (uint8_t& pixel : picture) {
        pixel = static_cast<uint8_t>(random() >> 24);
    }
    return picture;
}

// Flat background, filled rectangles, outlined ovals and diagonal lines in a few colours.
inline std::vector<uint8_t> drawingPicture(int32_t width, int32_t height) {
    std::vector<uint8_t> picture(static_cast<size_t>(width) * static_cast<size_t>(height), 255);
    const auto put = [&](int32_t x, int32_t y, uint8_t color) {
        if (x >= 0 && x < width && y >= 0 && y < height) {
            picture[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                color;
        }
    };
    for (int32_t y = height / 5; y < height / 2; ++y) {
        for (int32_t x = width / 10; x < width / 3; ++x) {
            put(x, y, 12);
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const double dx = (x - width * 0.6) / (width * 0.25);
            const double dy = (y - height * 0.55) / (height * 0.3);
            const double r = dx * dx + dy * dy;
            if (r > 0.9 && r < 1.0) {
                put(x, y, 3);
            } else if (r <= 0.9 && (x + y) % 16 < 2) {
                put(x, y, 40);
            }
        }
    }
    for (int32_t t = 0; t < width; ++t) {
        put(t, t * height / width, 1);
        put(t, height - 1 - t * height / (2 * width), 7);
        put(t, height - 2 - t * height / (2 * width), 7);
    }
    return picture;
}

// Runs of random lengths from 1 to `longest` in a few colours, running on across line ends.
inline std::vector<uint8_t> runsPicture(int32_t width, int32_t height, int32_t longest,
                                        uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> picture;
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
    while (picture.size() < size) {
        const size_t length = 1 + random() % static_cast<uint32_t>(longest);
        picture.insert(picture.end(), std::min(length, size - picture.size()),
                       static_cast<uint8_t>(random() % 4));
    }
    return picture;
}

// Short runs: each colour holds for three pixels across and two lines down.
inline std::vector<uint8_t> stripesPicture(int32_t width, int32_t height) {
    std::vector<uint8_t> picture;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            picture.push_back(static_cast<uint8_t>(x / 3 + y / 2));
        }
    }
    return picture;
}

// A gradient over all 256 indices along a * x + b * y, each line the line above shifted by b / a
// pixels (a negative a runs from right to left), with noise of up to `noise` either way.
inline std::vector<uint8_t> gradientPicture(int32_t width, int32_t height, int32_t a, int32_t b,
                                            int32_t noise) {
    std::mt19937 random(3);
    const int32_t span = std::abs(a) * (width - 1) + b * (height - 1) + 1;
    std::vector<uint8_t> picture;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t along = (a < 0 ? -a * (width - 1 - x) : a * x) + b * y;
            const int32_t shake =
                noise > 0 ? static_cast<int32_t>(random() % (2 * noise + 1)) - noise : 0;
            picture.push_back(static_cast<uint8_t>(std::clamp(along * 256 / span + shake, 0, 255)));
        }
    }
    return picture;
}

// Every index in turn along each line, each line starting one index further: strings of every
// step between neighbours, and of the wrap from 255 to 0.
inline std::vector<uint8_t> cyclingPicture(int32_t width, int32_t height) {
    std::vector<uint8_t> picture;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            picture.push_back(static_cast<uint8_t>(x + y));
        }
    }
    return picture;
}

}  // namespace brushkit_test
