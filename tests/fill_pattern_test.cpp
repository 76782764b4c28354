/*
 * Pins down which pixels of a cell fill_pattern_test writes for a given size, pattern and density.
 * Two helpers sweep a whole cell, one totalling the written pixels and one drawing them, and the
 * tests compare the results with fixed numbers and pictures. Both helpers pass the same x and y as
 * the place in the cell and as the absolute place, so telling the two apart is left to the scatter
 * tests, which call the function directly. The tests share no state and can run in any order.
 */
#include "render/fill_pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "params/param_table.h"

namespace {

using namespace splintra;
using namespace splintra::params;

// Pixels written in a w x h cell standing at the frame origin.
int count(int32_t w, int32_t h, int32_t pattern, int32_t density, uint32_t seed = 0) {
    int n = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) n += fill_pattern_test(x, y, w, h, pattern, density, x, y, seed);
    return n;
}

// The cell drawn as rows of '#' (written) and '.' (kept).
std::string picture(int32_t w, int32_t h, int32_t pattern, int32_t density) {
    std::string s;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) s += fill_pattern_test(x, y, w, h, pattern, density, x, y, 0) ? '#' : '.';
        s += '\n';
    }
    return s;
}

TEST(FillPattern, CountsOfAnEightByEightCell) {
    struct Case {
        int32_t pattern, density, pixels;
    };
    // The totals can be checked by hand: a cross 3 pixels wide leaves 5 x 5 pixels, so 64 - 25 =
    // 39 at density 70, and an outline with a border of 2 leaves 4 x 4, so 48. Scatter is listed
    // just at 0 and 100, where the total doesn't depend on the hash.
    const Case cases[] = {
        {kSolid, 0, 64},        {kSolid, 70, 64},        {kSolid, 100, 64},
        {kCross, 0, 15},        {kCross, 70, 39},        {kCross, 100, 55},
        {kDiamond, 0, 5},       {kDiamond, 70, 25},      {kDiamond, 100, 51},
        {kCheckerboard, 0, 32}, {kCheckerboard, 70, 32}, {kCheckerboard, 100, 32},
        {kDot, 0, 5},           {kDot, 70, 29},          {kDot, 100, 63},
        {kOutline, 0, 28},      {kOutline, 70, 48},      {kOutline, 100, 60},
        {kScatter, 0, 0},       {kScatter, 100, 64},
    };
    for (const Case &c : cases)
        EXPECT_EQ(count(8, 8, c.pattern, c.density), c.pixels) << "pattern " << c.pattern << " density " << c.density;
}

// Shapes are centred on (w / 2, h / 2), just right of and below the middle.
TEST(FillPattern, ShapesOfAnEightByEightCell) {
    EXPECT_EQ(picture(8, 8, kCross, 0),
              "....#...\n"
              "....#...\n"
              "....#...\n"
              "....#...\n"
              "########\n"
              "....#...\n"
              "....#...\n"
              "....#...\n");
    EXPECT_EQ(picture(8, 8, kDiamond, 0),
              "........\n"
              "........\n"
              "........\n"
              "....#...\n"
              "...###..\n"
              "....#...\n"
              "........\n"
              "........\n");
    EXPECT_EQ(picture(8, 8, kCheckerboard, 0),
              "##..##..\n"
              "##..##..\n"
              "..##..##\n"
              "..##..##\n"
              "##..##..\n"
              "##..##..\n"
              "..##..##\n"
              "..##..##\n");
    // Even at full density the dot misses (0, 0): its squared distance from the centre (4, 4) is
    // 32, while the next farthest pixels are at 25.
    EXPECT_EQ(picture(8, 8, kDot, 100),
              ".#######\n"
              "########\n"
              "########\n"
              "########\n"
              "########\n"
              "########\n"
              "########\n"
              "########\n");
    EXPECT_EQ(picture(8, 8, kOutline, 100),
              "########\n"
              "########\n"
              "########\n"
              "###..###\n"
              "###..###\n"
              "########\n"
              "########\n"
              "########\n");
}

TEST(FillPattern, SizesFollowTheWidth) {
    // Six squares span 16 pixels, the last cut to 1, so even squares cover 9 columns and odd ones
    // 7: 9 x 9 + 7 x 7 = 130.
    EXPECT_EQ(count(16, 16, kCheckerboard, 0), 130);  // 3-pixel squares, (0, 0)'s square written
    // 16 x 4 at density 70: the cross's half thickness 3 and the outline's
    // border 3 come from the width and cover all four rows.
    EXPECT_EQ(count(16, 4, kCross, 70), 64);
    EXPECT_EQ(count(16, 4, kOutline, 70), 64);
    // Twelve pixels match a diamond reaching 2 steps from (8, 2), with rows of 1, 3, 5 and 3, so
    // here the short height limits the size.
    EXPECT_EQ(count(16, 4, kDiamond, 70), 12);
}

TEST(FillPattern, OneByOneCellIsWrittenByEveryShape) {
    // Scatter is left out because at density 0 it writes nothing.
    for (const int32_t pattern : {kSolid, kCross, kDiamond, kCheckerboard, kDot, kOutline})
        for (const int32_t density : {0, 70, 100}) EXPECT_TRUE(fill_pattern_test(0, 0, 1, 1, pattern, density, 0, 0, 0));
}

TEST(FillPattern, UnknownPatternIsSolid) {
    // Density 0 makes the fallback visible, since the sparser shapes would write fewer than all 5
    // x 7 = 35 pixels.
    for (const int32_t pattern : {0, 8, -1, 1000}) EXPECT_EQ(count(5, 7, pattern, 0), 35) << pattern;
}

TEST(FillPattern, ScatterHashes) {
    EXPECT_EQ(fill::scatter_hash(0, 0, 0), 0u);
    EXPECT_EQ(fill::scatter_hash(1, 0, 0), 1599693741u);
    EXPECT_EQ(fill::scatter_hash(32, 16, 92522), 3000200459u);
    // Each pair brackets the hash's remainder by 100, which must be strictly below the density:
    // 1599693741 leaves 41, so density 41 keeps the pixel and 42 writes it.
    EXPECT_FALSE(fill_pattern_test(0, 0, 8, 8, kScatter, 0, 0, 0, 0));
    EXPECT_TRUE(fill_pattern_test(0, 0, 8, 8, kScatter, 1, 0, 0, 0));
    EXPECT_FALSE(fill_pattern_test(0, 0, 8, 8, kScatter, 41, 1, 0, 0));
    EXPECT_TRUE(fill_pattern_test(0, 0, 8, 8, kScatter, 42, 1, 0, 0));
    EXPECT_FALSE(fill_pattern_test(0, 0, 8, 8, kScatter, 59, 32, 16, 92522));
    EXPECT_TRUE(fill_pattern_test(0, 0, 8, 8, kScatter, 60, 32, 16, 92522));
}

// Scatter reads the absolute place and the seed, never the place in the cell.
TEST(FillPattern, ScatterIgnoresLocalPlace) {
    for (int32_t lx = 0; lx < 4; ++lx) {
        EXPECT_TRUE(fill_pattern_test(lx, 3 - lx, 4, 4, kScatter, 42, 1, 0, 0)) << lx;
        EXPECT_FALSE(fill_pattern_test(lx, 3 - lx, 4, 4, kScatter, 41, 1, 0, 0)) << lx;
    }
}

}  // namespace
