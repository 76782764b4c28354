/*
 * Checks the mosaic that "Global Pixelate" makes: the frame is cut into square cells from the top
 * left corner, and every pixel of a cell gets the cell's average, channel by channel, alpha
 * included. Averages truncate, and cells cut off by the right or bottom edge divide by the pixels
 * they really hold. A table of small pictures with hand-worked results pins the arithmetic at both
 * depths. A larger padded frame is then compared with averages computed here from the source, and
 * its row padding is checked for stray writes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/test_support.h"

namespace {

using splintra::host::World;
using namespace splintra::testing;

// One small picture and its expected mosaic. Both lists need width x height entries, since the
// test indexes them by pixel number without a bounds check.
struct MosaicCase {
    const char *name;
    bool deep;
    int32_t width, height;
    A_long size;  // raw "Global Pix Size", as a host might send it
    std::vector<Px> in, want;  // row-major
};

// In the first case, cell 0-3 has red 0 + 10 + 20 + 30 = 60, giving 15, and green 1 + 2 + 3 + 4 =
// 10, giving 2 rather than 2.5. The last cell has two pixels, so its red is (80 + 91) / 2 = 85.
const MosaicCase kMosaicCases[] = {
    {"ten wide size 4: cells 0-3, 4-7, 8-9", false, 10, 1, 4,
     {{255, 0, 1, 200}, {255, 10, 2, 201}, {255, 20, 3, 202}, {255, 30, 4, 203},
      {255, 40, 5, 0}, {255, 50, 6, 0}, {255, 60, 7, 0}, {255, 70, 8, 1},
      {255, 80, 9, 255}, {255, 91, 10, 254}},
     {{255, 15, 2, 201}, {255, 15, 2, 201}, {255, 15, 2, 201}, {255, 15, 2, 201},
      {255, 55, 6, 0}, {255, 55, 6, 0}, {255, 55, 6, 0}, {255, 55, 6, 0},
      {255, 85, 9, 254}, {255, 85, 9, 254}}},
    // Words are unsigned: 65535 + 65534 must not average as -1 and -2.
    {"ten wide size 4, deep", true, 10, 1, 4,
     {{32768, 65535, 0, 7}, {32768, 65534, 0, 7}, {32768, 1, 0, 7}, {32768, 1, 0, 7},
      {32768, 100, 0, 9}, {0, 200, 0, 9}, {0, 300, 0, 9}, {0, 401, 3, 9},
      {1, 16384, 0, 32768}, {2, 16385, 1, 32768}},
     {{32768, 32767, 0, 7}, {32768, 32767, 0, 7}, {32768, 32767, 0, 7}, {32768, 32767, 0, 7},
      {8192, 250, 0, 9}, {8192, 250, 0, 9}, {8192, 250, 0, 9}, {8192, 250, 0, 9},
      {1, 16384, 0, 32768}, {1, 16384, 0, 32768}}},
    {"1x1 is written back unchanged", false, 1, 1, 8, {{12, 34, 56, 78}}, {{12, 34, 56, 78}}},
    {"1x1 deep", true, 1, 1, 8, {{32768, 65535, 0, 123}}, {{32768, 65535, 0, 123}}},
    {"red 1 and 2 truncate to 1", false, 2, 1, 2, {{255, 1, 0, 0}, {255, 2, 0, 0}},
     {{255, 1, 0, 0}, {255, 1, 0, 0}}},
    {"alpha averaged across an opaque edge", false, 4, 1, 4,
     {{255, 9, 9, 9}, {255, 9, 9, 9}, {0, 9, 9, 9}, {0, 9, 9, 9}},
     {{127, 9, 9, 9}, {127, 9, 9, 9}, {127, 9, 9, 9}, {127, 9, 9, 9}}},
    {"alpha across an opaque edge, deep", true, 4, 1, 4,
     {{32768, 0, 0, 0}, {32768, 0, 0, 0}, {32768, 0, 0, 0}, {0, 0, 0, 0}},
     {{24576, 0, 0, 0}, {24576, 0, 0, 0}, {24576, 0, 0, 0}, {24576, 0, 0, 0}}},
    {"size 1 acts as 2", false, 3, 1, 1, {{0, 10, 0, 0}, {0, 20, 0, 0}, {0, 30, 0, 0}},
     {{0, 15, 0, 0}, {0, 15, 0, 0}, {0, 30, 0, 0}}},
    {"cells shorter at the bottom", false, 1, 3, 2, {{0, 1, 0, 0}, {0, 4, 0, 0}, {0, 9, 0, 0}},
     {{0, 2, 0, 0}, {0, 2, 0, 0}, {0, 9, 0, 0}}},
    {"3x3 size 2: four cells of 4, 2, 2 and 1 pixels", false, 3, 3, 2,
     {{0, 1, 0, 0}, {0, 2, 0, 0}, {0, 3, 0, 0}, {0, 4, 0, 0}, {0, 5, 0, 0}, {0, 6, 0, 0},
      {0, 7, 0, 0}, {0, 8, 0, 0}, {0, 9, 0, 0}},
     {{0, 3, 0, 0}, {0, 3, 0, 0}, {0, 4, 0, 0}, {0, 3, 0, 0}, {0, 3, 0, 0}, {0, 4, 0, 0},
      {0, 7, 0, 0}, {0, 7, 0, 0}, {0, 9, 0, 0}}},
};

TEST(GlobalPixelate, WorkedMosaics) {
    // One effect serves the whole table, so a setting stays until it is changed; the size is
    // therefore set again for each case.
    auto fx = splintra::testing::load_quiet_effect();
    fx->set("Global Pixelate", "on");
    for (const MosaicCase &c : kMosaicCases) {
        SCOPED_TRACE(c.name);
        World src(c.width, c.height, c.deep), dst(c.width, c.height, c.deep);
        // Pixel i lies at column i % width and row i / width: in the 3x3 case, i = 5 is column 2
        // of row 1.
        for (int32_t i = 0; i < c.width * c.height; ++i) put(src, i % c.width, i / c.width, c.in[i]);
        fx->set(fx->find("Global Pix Size"), c.size);
        ASSERT_EQ(fx->render(src, dst), PF_Err_NONE);
        for (int32_t i = 0; i < c.width * c.height; ++i)
            EXPECT_EQ(get(dst, i % c.width, i / c.width), c.want[i]) << "pixel " << i;
    }
}

// Odd sizes and padded rows: every pixel holds its cell's truncated average,
// and the bytes past each row's W pixels are not touched, since the
// pass-through copy is skipped and the mosaic alone fills the output.
TEST(GlobalPixelate, WholeFrameMatchesCellAverages) {
    auto fx = splintra::testing::load_quiet_effect();
    fx->set("Global Pixelate", "on");
    fx->set("Global Pix Size", "8");
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "8-bit");
        // Neither side is a multiple of 8: 37 leaves a last column of cells 5 wide and 23 a last
        // row 7 high, so the corner cell averages 35 pixels.
        const int32_t w = 37, h = 23, pad = 24;
        const int32_t rowbytes = w * (deep ? 8 : 4) + pad;
        World src(w, h, deep, rowbytes), dst(w, h, deep, rowbytes);
        splintra::testing::fill_busy(src);
        // A known byte everywhere in the output makes a write into the padding visible afterwards,
        // as well as a pixel the mosaic failed to fill.
        std::memset(dst.bytes(), 0xAB, dst.size_bytes());
        ASSERT_EQ(fx->render(src, dst), PF_Err_NONE);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // The integer division rounds down to the cell's first column and row; the far
                // ends stop at the frame. Column 36 gives x0 = 32 and x1 = 37, not 40.
                const int32_t x0 = x / 8 * 8, y0 = y / 8 * 8;
                const int32_t x1 = std::min(x0 + 8, w), y1 = std::min(y0 + 8, h);
                // The sum of a full cell can reach 64 x 65535 = 4194240 in deep colour, far beyond
                // a 16-bit word.
                Px sum{0, 0, 0, 0};
                for (int32_t v = y0; v < y1; ++v)
                    for (int32_t u = x0; u < x1; ++u) {
                        const Px p = get(src, u, v);
                        sum = {sum.a + p.a, sum.r + p.r, sum.g + p.g, sum.b + p.b};
                    }
                const int32_t n = (x1 - x0) * (y1 - y0);
                ASSERT_EQ(get(dst, x, y), (Px{sum.a / n, sum.r / n, sum.g / n, sum.b / n}))
                    << "x " << x << " y " << y;
            }
        // The padding is the last 24 bytes of each row, bytes 148 to 171 in 8-bit.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t i = rowbytes - pad; i < rowbytes; ++i)
                ASSERT_EQ(dst.row(y)[i], std::byte{0xAB}) << "row " << y;
    }
}

}  // namespace
