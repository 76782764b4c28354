// Which pixels of a corrupted cell are re-drawn ("Fill Pattern", "Fill
// Density"). The six shapes are laid out on the clipped cell rectangle, w x h,
// centred on (w / 2, h / 2); "Scatter" is a hash of the absolute pixel position.
//
// Each pattern is a small record of its per-cell quantities with a per-pixel
// test, so a cell builds it once and its pixel loop is compiled for that one
// pattern. Cell sizes are at most the block size (256), so no step here can
// overflow.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "params/param_table.h"
#include "render/random.h"

namespace splintra {

namespace fill {

// Each test takes local x, local y, pixel column and pixel row.
struct Solid {
    bool operator()(int32_t, int32_t, int32_t, int32_t) const { return true; }
};

// Both bars take their half thickness from the half width alone.
struct Cross {
    int32_t cx, cy, t;
    bool operator()(int32_t lx, int32_t ly, int32_t, int32_t) const {
        return (cy - t <= ly && ly <= cy + t) || (cx - t <= lx && lx <= cx + t);
    }
};

struct Diamond {
    int32_t cx, cy, r;
    bool operator()(int32_t lx, int32_t ly, int32_t, int32_t) const {
        return std::abs(lx - cx) + std::abs(ly - cy) <= r;
    }
};

// The square size follows the width alone; the square at (0, 0) is written.
struct Checkerboard {
    int32_t s;
    bool operator()(int32_t lx, int32_t ly, int32_t, int32_t) const { return ((lx / s + ly / s) & 1) == 0; }
};

struct Dot {
    int32_t cx, cy, r_squared;
    bool operator()(int32_t lx, int32_t ly, int32_t, int32_t) const {
        return (lx - cx) * (lx - cx) + (ly - cy) * (ly - cy) <= r_squared;
    }
};

// One border, taken from the width, on all four sides.
struct Outline {
    int32_t w, h, b;
    bool operator()(int32_t lx, int32_t ly, int32_t, int32_t) const {
        return lx < b || lx >= w - b || ly < b || ly >= h - b;
    }
};

constexpr uint32_t scatter_hash(int32_t column, int32_t row, uint32_t seed) {
    return rng::mix((static_cast<uint32_t>(column) * 0x85EBCA77u) ^ (static_cast<uint32_t>(row) * 0xC2B2AE3Du) ^ seed);
}

// density percent of the pixels, by absolute position, never by local place.
struct Scatter {
    uint32_t seed;
    int32_t density;
    bool operator()(int32_t, int32_t, int32_t column, int32_t row) const {
        return static_cast<int32_t>(scatter_hash(column, row, seed) % 100u) < density;
    }
};

Cross cross(int32_t w, int32_t h, int32_t density);
Diamond diamond(int32_t w, int32_t h, int32_t density);
Checkerboard checkerboard(int32_t w, int32_t density);
Dot dot(int32_t w, int32_t h, int32_t density);
Outline outline(int32_t w, int32_t h, int32_t density);

}  // namespace fill

// Builds the cell's pattern once and hands it to visit. Any pattern value
// outside 1 to 7 is "Solid".
template <class Visit>
decltype(auto) with_fill_pattern(int32_t w, int32_t h, int32_t pattern, int32_t density, uint32_t seed,
                                 Visit &&visit) {
    switch (pattern) {
        case params::kCross:
            return visit(fill::cross(w, h, density));
        case params::kDiamond:
            return visit(fill::diamond(w, h, density));
        case params::kCheckerboard:
            return visit(fill::checkerboard(w, density));
        case params::kDot:
            return visit(fill::dot(w, h, density));
        case params::kOutline:
            return visit(fill::outline(w, h, density));
        case params::kScatter:
            return visit(fill::Scatter{seed, density});
        default:
            return visit(fill::Solid{});
    }
}

// The test for one pixel: true when the pixel is written.
bool fill_pattern_test(int32_t local_x, int32_t local_y, int32_t w, int32_t h, int32_t pattern, int32_t density,
                       int32_t column, int32_t row, uint32_t seed);

}  // namespace splintra
