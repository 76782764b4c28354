/*
 * Turns a cell's size and density into the few integers its pattern's per-pixel test compares
 * against, so a cell's shape arithmetic can run once; fill_pattern_test rebuilds the pattern for
 * each single pixel it is asked about.
 */
#include "render/fill_pattern.h"

#include <algorithm>

namespace splintra::fill {

// Divisions truncate; every operand is non-negative, so they round down.

Cross cross(int32_t w, int32_t h, int32_t density) {
    // At w = 64 and density 50, cx is 32 and t is (16 + 1) / 2 = 8, giving bars 17 pixels thick.
    const int32_t cx = w / 2;
    return {cx, h / 2, ((cx * density) / 100 + 1) / 2};
}

namespace {
int32_t radius(int32_t w, int32_t h, int32_t density) { return ((std::min(w, h) / 2) * density) / 100 + 1; }
}  // namespace

Diamond diamond(int32_t w, int32_t h, int32_t density) { return {w / 2, h / 2, radius(w, h, density)}; }

// Shrinks as density rises: w / 8 + 1 pixels at 0, single pixels at 100.
Checkerboard checkerboard(int32_t w, int32_t density) {
    // A density above 100 can make q negative; the size is then 1, never 0, because the test
    // divides by it.
    const int32_t q = ((100 - density) * (w / 8)) / 100;
    return {q < 0 ? 1 : q + 1};
}

Dot dot(int32_t w, int32_t h, int32_t density) {
    const int32_t r = radius(w, h, density);
    return {w / 2, h / 2, r * r};
}

Outline outline(int32_t w, int32_t h, int32_t density) { return {w, h, ((w / 4) * density) / 100 + 1}; }

}  // namespace splintra::fill

namespace splintra {

bool fill_pattern_test(int32_t local_x, int32_t local_y, int32_t w, int32_t h, int32_t pattern, int32_t density,
                       int32_t column, int32_t row, uint32_t seed) {
    return with_fill_pattern(w, h, pattern, density, seed,
                             [&](const auto &test) { return test(local_x, local_y, column, row); });
}

}  // namespace splintra
