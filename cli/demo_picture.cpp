// Draws the demo's test picture: smooth gradients, hard edges, flat areas and
// a transparent corner, everything the effect's passes show up against.
// Usage: splintra_demo_picture OUT.png [--deep | --icon]; --icon draws every
// fourth pixel each way (160x90), the picture behind the editors' filter icon.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/errors.h"
#include "cli/image.h"
#include "cli/media_files.h"

namespace {

using splintra::cli::Image;

constexpr int32_t kWidth = 640, kHeight = 360;

struct Rgba {
    double r, g, b, a;
};

// Hue 0..1 on the colour wheel at full saturation.
Rgba hue(double h) {
    const double k[3] = {std::fmod(5 + h * 6, 6), std::fmod(3 + h * 6, 6), std::fmod(1 + h * 6, 6)};
    auto channel = [](double v) { return 1 - std::max(0.0, std::min({v, 4 - v, 1.0})); };
    return {channel(k[0]), channel(k[1]), channel(k[2]), 1};
}

bool inside(int x, int y, int left, int top, int right, int bottom) {
    return x >= left && x < right && y >= top && y < bottom;
}

Rgba draw(int x, int y) {
    const double u = x / double(kWidth - 1), v = y / double(kHeight - 1);
    // Top to bottom: a hue sweep darkening downwards, the flat panels, a grey ramp.
    if (y >= 300) {
        const double grey = u;
        return {grey, grey, grey, 1};
    }
    if (inside(x, y, 40, 40, 160, 140)) return {0.86, 0.12, 0.10, 1};         // flat red
    if (inside(x, y, 180, 40, 300, 140)) return {0.98, 0.84, 0.10, 1};        // flat yellow
    if (inside(x, y, 320, 40, 440, 140)) return {0.08, 0.22, 0.80, 1};        // flat blue
    if (inside(x, y, 40, 170, 200, 280))                                        // checkerboard
        return ((x - 40) / 16 + (y - 170) / 16) % 2 ? Rgba{0.05, 0.05, 0.05, 1} : Rgba{0.95, 0.95, 0.95, 1};
    const double dx = x - 300.0, dy = y - 225.0, r = std::sqrt(dx * dx + dy * dy);
    if (r < 50) return r < 38 ? Rgba{1, 1, 1, 1} : Rgba{0, 0, 0, 1};          // disc with a ring
    if (inside(x, y, 380, 170, 460, 280))                                       // diagonal stripes
        return (x + y) / 6 % 2 ? Rgba{0.1, 0.7, 0.3, 1} : Rgba{0.9, 0.3, 0.8, 1};
    if (inside(x, y, 480, 20, 620, 140)) return {0, 0, 0, 0};                  // fully transparent
    Rgba c = hue(u);
    const double shade = 1 - 0.6 * v;
    c = {c.r * shade, c.g * shade, c.b * shade, 1};
    if (inside(x, y, 480, 160, 620, 280)) c.a = (x - 480) / 139.0;             // alpha ramp
    return c;
}

Image picture(int bits, int step) {
    Image image;
    image.width = kWidth / step;
    image.height = kHeight / step;
    image.bits = bits;
    image.rgba.reserve(std::size_t{kWidth} * kHeight * 4);
    const double top = bits == 16 ? 65535 : 255;
    auto quantize = [top](double c) { return static_cast<uint16_t>(std::lround(c * top)); };
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Rgba c = draw(x * step, y * step);
            for (double s : {c.r, c.g, c.b, c.a}) image.rgba.push_back(quantize(s));
        }
    return image;
}

}  // namespace

int main(int argc, char **argv) {
    const bool deep = argc == 3 && std::strcmp(argv[2], "--deep") == 0;
    const bool icon = argc == 3 && std::strcmp(argv[2], "--icon") == 0;
    if (argc < 2 || (argc == 3 && !deep && !icon) || argc > 3) {
        std::fprintf(stderr, "usage: splintra_demo_picture OUT.png [--deep | --icon]\n");
        return splintra::cli::kExitUsage;
    }
    try {
        splintra::cli::write_image(argv[1], picture(deep ? 16 : 8, icon ? 4 : 1));
    } catch (const splintra::cli::Failure &e) {
        std::fprintf(stderr, "splintra_demo_picture: %s\n", e.what());
        return splintra::cli::kExitFailure;
    }
    return 0;
}
