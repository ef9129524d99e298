#include "gif_bench_pictures.h"

#include <algorithm>
#include <cstdlib>
#include <random>

namespace gif_bench {
namespace {

using Pixels = std::vector<uint8_t>;

// Fills every pixel with value(x, y), cut to 8 bits.
template <class Value>
Pixels field(Value value) {
    Pixels picture(static_cast<size_t>(PIXELS));
    for (int32_t y = 0; y < HEIGHT; ++y) {
        for (int32_t x = 0; x < WIDTH; ++x) {
            picture[static_cast<size_t>(y * WIDTH + x)] = static_cast<uint8_t>(value(x, y));
        }
    }
    return picture;
}

// A gradient over all 256 indices along a * x + b * y; each line is the line above shifted by
// b / a pixels. A negative a runs from right to left.
Pixels linearGradient(int32_t a, int32_t b) {
    const int32_t span = std::abs(a) * (WIDTH - 1) + b * (HEIGHT - 1) + 1;
    return field([=](int32_t x, int32_t y) {
        const int32_t along = (a < 0 ? -a * (WIDTH - 1 - x) : a * x) + b * y;
        return along * 256 / span;
    });
}

int32_t isqrt(int32_t n) {
    int32_t root = 0;
    while ((root + 1) * (root + 1) <= n) {
        ++root;
    }
    return root;
}

uint32_t below(std::mt19937& random, uint32_t bound) {
    return random() % bound;
}

// A smooth random surface: values on a grid `cell` pixels apart, bilinear in between, 0 to 255.
Pixels smoothField(std::mt19937& random, int32_t cell) {
    const int32_t columns = WIDTH / cell + 2;
    const int32_t rows = HEIGHT / cell + 2;
    std::vector<int32_t> grid(static_cast<size_t>(columns * rows));
    for (int32_t& value : grid) {
        value = static_cast<int32_t>(below(random, 256));
    }
    return field([&](int32_t x, int32_t y) {
        const int32_t gx = x / cell;
        const int32_t gy = y / cell;
        const int32_t fx = x % cell;
        const int32_t fy = y % cell;
        const auto at = [&](int32_t i, int32_t j) {
            return grid[static_cast<size_t>(j * columns + i)];
        };
        const int32_t top = at(gx, gy) * (cell - fx) + at(gx + 1, gy) * fx;
        const int32_t bottom = at(gx, gy + 1) * (cell - fx) + at(gx + 1, gy + 1) * fx;
        return (top * (cell - fy) + bottom * fy) / (cell * cell);
    });
}

// Adds noise from -amount to amount to every pixel, kept within 0 to 255.
void addNoise(Pixels& picture, std::mt19937& random, int32_t amount) {
    for (uint8_t& pixel : picture) {
        const int32_t noise = static_cast<int32_t>(below(random, 2 * amount + 1)) - amount;
        pixel = static_cast<uint8_t>(std::clamp(pixel + noise, 0, 255));
    }
}

class Canvas {
  public:
    explicit Canvas(uint8_t background) : pixels(static_cast<size_t>(PIXELS), background) {}

    void put(int32_t x, int32_t y, uint8_t color) {
        if (x >= 0 && x < WIDTH && y >= 0 && y < HEIGHT) {
            pixels[static_cast<size_t>(y * WIDTH + x)] = color;
        }
    }
    void line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t thickness, uint8_t color) {
        const int32_t dx = std::abs(x1 - x0);
        const int32_t dy = -std::abs(y1 - y0);
        const int32_t sx = x0 < x1 ? 1 : -1;
        const int32_t sy = y0 < y1 ? 1 : -1;
        int32_t error = dx + dy;
        for (;;) {
            for (int32_t t = 0; t < thickness; ++t) {
                put(x0 + (dx > -dy ? 0 : t), y0 + (dx > -dy ? t : 0), color);
            }
            if (x0 == x1 && y0 == y1) {
                return;
            }
            const int32_t twice = 2 * error;
            if (twice >= dy) {
                error += dy;
                x0 += sx;
            }
            if (twice <= dx) {
                error += dx;
                y0 += sy;
            }
        }
    }
    void box(int32_t x0, int32_t y0, int32_t w, int32_t h, uint8_t color) {
        for (int32_t y = y0; y < y0 + h; ++y) {
            for (int32_t x = x0; x < x0 + w; ++x) {
                put(x, y, color);
            }
        }
    }
    void disc(int32_t cx, int32_t cy, int32_t r, uint8_t fill, uint8_t rim) {
        for (int32_t y = cy - r; y <= cy + r; ++y) {
            for (int32_t x = cx - r; x <= cx + r; ++x) {
                const int32_t d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d <= r * r) {
                    put(x, y, d > (r - 2) * (r - 2) ? rim : fill);
                }
            }
        }
    }

    Pixels pixels;
};

// Rectangles, ovals and lines on a flat background.
Pixels drawing() {
    Canvas canvas(255);
    canvas.box(30, 40, 150, 80, 12);
    const int32_t ovals[3][4] = {{300, 130, 120, 80}, {150, 190, 60, 40}, {420, 60, 50, 45}};
    for (const auto& [cx, cy, rx, ry] : ovals) {
        for (int32_t y = 0; y < HEIGHT; ++y) {
            for (int32_t x = 0; x < WIDTH; ++x) {
                // r in hundredths of the oval's radius, squared: inside when at most 10000.
                const int64_t r = int64_t{10000} * (x - cx) * (x - cx) / (rx * rx) +
                                  int64_t{10000} * (y - cy) * (y - cy) / (ry * ry);
                if (r <= 10000) {
                    canvas.put(x, y, r > 8500 ? 3 : 40);
                }
            }
        }
    }
    for (int32_t t = 0; t < WIDTH; ++t) {
        canvas.put(t, t / 2, 1);
        canvas.put(t, HEIGHT - 1 - t / 4, 7);
        canvas.put(t, HEIGHT - 2 - t / 4, 7);
    }
    return canvas.pixels;
}

// A sketch: thin lines of a few colours in every direction on white.
Pixels lineDrawing() {
    std::mt19937 random(21);
    Canvas canvas(255);
    for (int i = 0; i < 90; ++i) {
        const int32_t x0 = static_cast<int32_t>(below(random, WIDTH));
        const int32_t y0 = static_cast<int32_t>(below(random, HEIGHT));
        const int32_t x1 = static_cast<int32_t>(below(random, WIDTH));
        const int32_t y1 = static_cast<int32_t>(below(random, HEIGHT));
        canvas.line(x0, y0, x1, y1, 1 + static_cast<int32_t>(below(random, 2)),
                    static_cast<uint8_t>(below(random, 8)));
    }
    return canvas.pixels;
}

// Overlapping filled boxes and discs with rims in sixteen colours.
Pixels filledShapes() {
    std::mt19937 random(22);
    Canvas canvas(200);
    for (int i = 0; i < 45; ++i) {
        const int32_t x = static_cast<int32_t>(below(random, WIDTH));
        const int32_t y = static_cast<int32_t>(below(random, HEIGHT));
        const uint8_t fill = static_cast<uint8_t>(16 * below(random, 16));
        if (i % 2 == 0) {
            canvas.box(x - 40, y - 25, 20 + static_cast<int32_t>(below(random, 120)),
                       10 + static_cast<int32_t>(below(random, 70)), fill);
        } else {
            canvas.disc(x, y, 8 + static_cast<int32_t>(below(random, 50)), fill,
                        static_cast<uint8_t>(fill + 1));
        }
    }
    return canvas.pixels;
}

// Lines of text: words of 5 x 7 glyphs with strokes one pixel wide, a heading drawn twice as
// large in another colour.
Pixels text() {
    std::mt19937 random(23);
    uint8_t glyphs[40][7];
    for (auto& glyph : glyphs) {
        for (uint8_t& row : glyph) {
            const uint32_t bits = random();
            // A stroke across, a stem or two, or a dot pattern, as letters are made of.
            row = static_cast<uint8_t>(
                bits % 3 == 0 ? 0x1F : (bits % 3 == 1 ? 0x11 : 0x04) | ((bits >> 8) & 0x0A));
        }
    }
    Canvas canvas(255);
    const auto drawGlyph = [&](const uint8_t* glyph, int32_t x, int32_t y, int32_t scale,
                               uint8_t color) {
        for (int32_t row = 0; row < 7; ++row) {
            for (int32_t column = 0; column < 5; ++column) {
                if ((glyph[row] >> (4 - column)) & 1) {
                    canvas.box(x + column * scale, y + row * scale, scale, scale, color);
                }
            }
        }
    };
    int32_t x = 10;
    for (int32_t i = 0; i < 12; ++i, x += 12) {
        drawGlyph(glyphs[below(random, 40)], x, 6, 2, 4);
    }
    for (int32_t y = 30; y + 7 < HEIGHT; y += 11) {
        x = 10;
        while (x < WIDTH - 60) {
            const int32_t letters = 2 + static_cast<int32_t>(below(random, 8));
            for (int32_t i = 0; i < letters; ++i, x += 6) {
                drawGlyph(glyphs[below(random, 40)], x, y, 1, 0);
            }
            x += 6;
        }
    }
    return canvas.pixels;
}

}  // namespace

std::vector<Picture> benchPictures() {
    std::vector<Picture> pictures;
    // Smooth gradients in several slopes and directions. A line is the line above shifted by
    // one pixel, by a quarter, or by four; they run down to the right or down to the left.
    pictures.push_back({"diagonal", linearGradient(1, 1)});
    pictures.push_back({"diagonal-left", linearGradient(-1, 1)});
    pictures.push_back({"steep", linearGradient(1, 4)});
    pictures.push_back({"shallow", linearGradient(4, 1)});
    pictures.push_back({"steep-left", linearGradient(-2, 7)});
    pictures.push_back({"across", field([](int32_t x, int32_t) { return x * 256 / WIDTH; })});
    pictures.push_back({"down", field([](int32_t, int32_t y) { return y * 256 / HEIGHT; })});
    pictures.push_back({"steps", field([](int32_t x, int32_t y) { return x / 3 + y / 2; })});
    pictures.push_back({"cycling", field([](int32_t x, int32_t y) { return x + y; })});
    pictures.push_back({"radial", field([](int32_t x, int32_t y) {
                            const int32_t d = isqrt((x - 170) * (x - 170) + (y - 90) * (y - 90));
                            return d * 255 / 380;
                        })});

    // Photograph-like: smooth surfaces with fine noise, and a surface dithered to 16 levels.
    std::mt19937 random(11);
    Pixels noisy = linearGradient(1, 1);
    addNoise(noisy, random, 2);
    pictures.push_back({"noisy-diagonal", noisy});
    Pixels photo = smoothField(random, 25);
    addNoise(photo, random, 1);
    pictures.push_back({"photo", photo});
    const int32_t bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    Pixels dithered = smoothField(random, 40);
    for (int32_t y = 0; y < HEIGHT; ++y) {
        for (int32_t x = 0; x < WIDTH; ++x) {
            uint8_t& pixel = dithered[static_cast<size_t>(y * WIDTH + x)];
            pixel = static_cast<uint8_t>(std::min(15, (pixel + bayer[y % 4][x % 4]) / 16) * 17);
        }
    }
    pictures.push_back({"dithered", dithered});

    Pixels noise(static_cast<size_t>(PIXELS));
    std::mt19937 pixelRandom(7);
    for (uint8_t& pixel : noise) {
        pixel = static_cast<uint8_t>(pixelRandom() >> 24);
    }
    pictures.push_back({"random", noise});

    pictures.push_back({"drawing", drawing()});
    pictures.push_back({"line-drawing", lineDrawing()});
    pictures.push_back({"shapes", filledShapes()});
    pictures.push_back({"text", text()});
    return pictures;
}

}  // namespace gif_bench
