/*
 * Copies one block of a small world through transfer_block and compares the result, pixel by
 * pixel, with source places or values worked out in the tests themselves. A test sets up a
 * Snapshot, shift or swap describes the cell, and transfer derives the settings from the snapshot
 * and runs the kernels over the frame's rows. expect_cell then checks pixels and mask in one pass,
 * while the tests on splits and fades compare single channels. An output usually begins as a copy
 * of the source, which is what lets an untouched pixel be recognised.
 */
#include "render/block_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "params/param_table.h"
#include "render/fill_pattern.h"
#include "render/random.h"
#include "tests/render_support.h"
#include "tests/test_support.h"

namespace {

using namespace splintra;
using splintra::host::World;
using namespace splintra::testing;

// The fill pattern test builds its expected pattern from this seed too, so it must be the one
// transfer hands to transfer_settings.
constexpr int32_t kSeed = 42;

// x1 and y1 are exclusive: 5, 4, 15, 12 is a cell of 10 x 8 pixels. Output pixel (m, k) reads the
// source at (m + dx, k + dy).
BlockPlan shift(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t dx, int32_t dy) {
    return {.cell_row = 0, .cell_column = 0, .x0 = x0, .y0 = y0, .x1 = x1, .y1 = y1, .swap = false,
            .dx = dx, .dy = dy, .source_x = 0, .source_y = 0};
}

// source_x and source_y are the top-left corner of the cell to read, a place in the source and not
// an offset. Pixel (m, k) reads (source_x + m - x0, source_y + k - y0).
BlockPlan swap(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t source_x, int32_t source_y) {
    return {.cell_row = 0, .cell_column = 0, .x0 = x0, .y0 = y0, .x1 = x1, .y1 = y1, .swap = true,
            .dx = 0, .dy = 0, .source_x = source_x, .source_y = source_y};
}

// Settings are derived anew on each call, so a test must finish changing its Snapshot first. The
// row range spans the whole frame, which leaves it to the plan's rectangle to limit what is
// written.
void transfer(const Frame &f, const Snapshot &s, const BlockPlan &plan) {
    const TransferSettings t = transfer_settings(s, kSeed);
    with_pixel(f, [&]<class Pixel> {
        transfer_block<Pixel>(f, splintra::testing::render_kernels(), t, plan, RowRange{0, f.height});
    });
}

// Padded rows, so a read or write through the wrong row bytes shows.
World busy(int32_t w, int32_t h, bool deep) { return splintra::testing::busy_world(w, h, deep, 24); }

// Gives the edge that is repeated: with size 20, -45 becomes 0 and 1000 becomes 19. size must be
// at least 1, or the two bounds cross and std::clamp is undefined.
int32_t clamp(int32_t v, int32_t size) { return std::clamp(v, 0, size - 1); }

// Inside the rectangle every pixel equals the source at source_of(m, k) and
// is marked; outside nothing is written or marked.
template <class SourceOf>
void expect_cell(const World &src, const World &out, const std::vector<uint8_t> &mask, const BlockPlan &p,
                 SourceOf source_of) {
    // Covers the whole output and not just the cell, so a write or a mark one pixel past the
    // rectangle fails as well.
    for (int32_t k = 0; k < out.height(); ++k)
        for (int32_t m = 0; m < out.width(); ++m) {
            const bool inside = m >= p.x0 && m < p.x1 && k >= p.y0 && k < p.y1;
            // Outside the cell a pixel is compared with the source at its own place. That holds
            // only if the caller began with out as a copy of src.
            const auto [sx, sy] = inside ? source_of(m, k) : std::pair{m, k};
            // A failed ASSERT leaves this helper but not the test that called it, so later cases
            // still run.
            ASSERT_TRUE(same_pixel(out, m, k, src, sx, sy)) << m << "," << k;
            // The mask has one byte per pixel and no row padding, so its rows are width bytes
            // apart, unlike those of the padded worlds.
            ASSERT_EQ(mask[static_cast<std::size_t>(k) * out.width() + m], inside) << m << "," << k;
        }
}

TEST(BlockTransfer, ShiftAndSwapSources) {
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "8-bit");
        const World src = busy(40, 30, deep);
        const Snapshot s = default_snapshot();
        std::vector<uint8_t> mask;

        World out = copy_of(src);
        const BlockPlan shifted = shift(5, 4, 15, 12, 3, -2);
        transfer(frame_of(src, out, &mask), s, shifted);
        // Pixel (5, 4) must show source (8, 2). Sources span columns 8 to 17 and rows 2 to 9, all
        // within 40 x 30, so no clamp takes part.
        expect_cell(src, out, mask, shifted, [](int32_t m, int32_t k) { return std::pair{m + 3, k - 2}; });

        // A fresh copy is needed, since out now holds the shifted cell and expect_cell would
        // report it as a stray write. The mask is reused, so marks of the first cell must be gone
        // by the second check.
        World swapped_out = copy_of(src);
        // An 8 x 8 cell read from (0, 16): pixel (16, 8) shows (0, 16) and pixel (23, 15) shows
        // (7, 23).
        const BlockPlan swapped = swap(16, 8, 24, 16, 0, 16);
        transfer(frame_of(src, swapped_out, &mask), s, swapped);
        expect_cell(src, swapped_out, mask, swapped,
                    [](int32_t m, int32_t k) { return std::pair{m - 16, k - 8 + 16}; });
    }
}

TEST(BlockTransfer, DisplacementPastTheFrameRepeatsTheEdge) {
    struct Case {
        int32_t dx, dy;
    };
    // The first four cases push each source place past one edge, so the cell repeats a single
    // column or row. With -45, 37 both axes leave the frame and the whole cell shows the corner
    // pixel (0, 11).
    for (const bool deep : {false, true})
        for (const Case c : {Case{1000, 0}, Case{-1000, 0}, Case{0, 1000}, Case{0, -1000}, Case{-45, 37}}) {
            SCOPED_TRACE(::testing::Message() << (deep ? "deep " : "8-bit ") << c.dx << "," << c.dy);
            const World src = busy(20, 12, deep);
            World out = copy_of(src);
            std::vector<uint8_t> mask;
            const BlockPlan p = shift(0, 0, 20, 12, c.dx, c.dy);
            transfer(frame_of(src, out, &mask), default_snapshot(), p);
            expect_cell(src, out, mask, p,
                        [&](int32_t m, int32_t k) { return std::pair{clamp(m + c.dx, 20), clamp(k + c.dy, 12)}; });
        }
}

// The pixelate step and the fade width, both derived once per frame.
TEST(BlockTransfer, PixelateStepAndFadeWidth) {
    struct Case {
        int32_t pixelate, decay, block_size, step, fade;
    };
    // The expected steps equal 1 + pixelate x block size / 100 in whole numbers: 20 x 16 / 100 is
    // 3, so the step is 4. The fade widths equal decay x block size / 200, cut to a whole number
    // but at least 1: 24 x 16 / 200 gives 1, 25 x 16 / 200 gives 2, and 10 x 16 / 200 is raised
    // from 0 to 1.
    for (const Case c : {Case{0, 100, 16, 1, 8}, Case{5, 24, 16, 1, 1}, Case{20, 25, 16, 4, 2},
                         Case{100, 10, 16, 17, 1}, Case{100, 100, 256, 257, 128}, Case{50, 1, 2, 2, 1}}) {
        Snapshot s = default_snapshot();
        s.pixelate_blocks = c.pixelate;
        s.edge_decay = c.decay;
        s.block_size = c.block_size;
        const TransferSettings t = transfer_settings(s, kSeed);
        EXPECT_EQ(t.pixelate_step, c.step) << c.pixelate << " " << c.block_size;
        EXPECT_EQ(t.fade_width, c.fade) << c.decay << " " << c.block_size;
    }
}

// Multiples of the step count from the source world's origin, not the cell's.
TEST(BlockTransfer, PixelateSnapsToTheSourceGrid) {
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "8-bit");
        const World src = busy(40, 37, deep);
        World out = copy_of(src);
        std::vector<uint8_t> mask;
        Snapshot s = default_snapshot();
        s.pixelate_blocks = 100;  // step 17 at block size 16
        // The cell starts off the grid of 17 on purpose. Pixel (3, 2) must show source (0, 0) and
        // pixel (20, 19) source (17, 17); a grid counted from the cell's corner would give other
        // places.
        const BlockPlan p = shift(3, 2, 40, 37, 0, 0);
        transfer(frame_of(src, out, &mask), s, p);
        expect_cell(src, out, mask, p, [](int32_t m, int32_t k) { return std::pair{m - m % 17, k - k % 17}; });
    }
}

// With step 4 and a displacement of -3, source places -3 to -1 snap toward
// zero, to 0 and not to -4; the red split offset of 5 then reads column 5.
TEST(BlockTransfer, NegativePlaceSnapsTowardZero) {
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "8-bit");
        const World src = busy(12, 4, deep);
        World out = copy_of(src);
        Snapshot s = default_snapshot();
        s.pixelate_blocks = 20;  // step 4 at block size 16
        s.rgb_split = true;
        s.split[0] = {5, 0};
        // The place is m - 3, so m of 0 to 2 gives -3 to -1, 3 to 6 gives 0 to 3, and 7 gives 4.
        // Without the split, a snap to -4 would clamp to column 0 and look the same; with it, red
        // would come from column 1 instead of 5.
        transfer(frame_of(src, out), s, shift(0, 0, 8, 4, -3, 0));
        //                          m:  0  1  2  3  4  5  6  7
        const int32_t snapped[] = {0, 0, 0, 0, 0, 0, 0, 4};
        for (int32_t k = 0; k < 4; ++k)
            for (int32_t m = 0; m < 8; ++m) {
                // Is 0 throughout, as the cell has just four rows, so each output row shows source
                // row 0.
                const int32_t sy = k - k % 4;
                EXPECT_EQ(channel(out, m, k, 0), channel(src, snapped[m], sy, 0)) << m << "," << k;
                // Channel 1 is red, moved by split[0]. The largest column read is 4 + 5 = 9,
                // inside the 12 columns, so the expected place needs no clamp.
                EXPECT_EQ(channel(out, m, k, 1), channel(src, snapped[m] + 5, sy, 1)) << m << "," << k;
                EXPECT_EQ(channel(out, m, k, 2), channel(src, snapped[m], sy, 2)) << m << "," << k;
            }
    }
}

TEST(BlockTransfer, RgbSplit) {
    struct Case {
        bool on;
        ChannelOffset red, green, blue;
        int32_t dx, dy;
    };
    const Case cases[] = {
        {true, {10, 0}, {0, 0}, {0, 0}, 2, 1},
        {true, {0, 0}, {-3, 2}, {0, -7}, 2, 1},
        {true, {200, -200}, {-200, 200}, {1, 1}, 2, 1},  // reads past the frame clamp
        {true, {7, 0}, {0, 0}, {0, 9}, -12, -10},        // offsets join the source place before the clamp
        {true, {0, 0}, {0, 0}, {0, 0}, 2, 1},            // same as off
        {false, {10, 0}, {5, 5}, {-5, -5}, 2, 1},        // offsets ignored when off
    };
    for (const bool deep : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << (deep ? "deep " : "8-bit ") << c.on << " " << c.red.x << " "
                                            << c.green.x << " " << c.blue.y);
            const World src = busy(24, 20, deep);
            World out = copy_of(src);
            Snapshot s = default_snapshot();
            s.rgb_split = c.on;
            s.split[0] = c.red;
            s.split[1] = c.green;
            s.split[2] = c.blue;
            const int32_t dx = c.dx, dy = c.dy;
            transfer(frame_of(src, out), s, shift(4, 3, 20, 15, dx, dy));
            const ChannelOffset none{0, 0};
            // Indexed by channel with alpha first. Alpha has no offset of its own and follows the
            // displacement alone, even with the split on.
            const ChannelOffset offsets[] = {none, c.on ? c.red : none, c.on ? c.green : none, c.on ? c.blue : none};
            for (int32_t k = 3; k < 15; ++k)
                for (int32_t m = 4; m < 20; ++m)
                    for (int ch = 0; ch < 4; ++ch) {
                        const ChannelOffset o = offsets[ch];
                        // Displacement and offset are summed before the one clamp. In the fourth
                        // case blue at row 3 reads 3 - 10 + 9 = 2; clamping before the offset
                        // would give 0 + 9 = 9.
                        ASSERT_EQ(channel(out, m, k, ch),
                                  channel(src, clamp(m + dx + o.x, 24), clamp(k + dy + o.y, 20), ch))
                            << m << "," << k << " channel " << ch;
                    }
        }
}


// The source is s on the left half and o on the right; a 16 x 16 cell on the
// left shifted by 16 copies o, and the edge decay fades it back toward s.
struct Halves {
    World src;
    Halves(bool deep, A_u_short s_value, A_u_short o_value, A_u_short s_alpha, A_u_short o_alpha)
        : src(32, 16, deep) {
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 32; ++x) {
                const bool left = x < 16;
                const A_u_short v = left ? s_value : o_value;
                // Alpha comes first, then the colours, which share one value so that a test may
                // check whichever colour channel it likes.
                set_pixel(src, x, y, left ? s_alpha : o_alpha, v, v, v);
            }
    }
    // Fills the left half from the right: column 0 reads 16 and column 15 reads 31, so before the
    // fade the cell holds nothing but o and no read is clamped. src itself stays as built.
    World decay(int32_t edge_decay) const {
        World out = copy_of(src);
        Snapshot s = default_snapshot();
        s.edge_decay = edge_decay;
        transfer(frame_of(src, out), s, shift(0, 0, 16, 16, 16, 0));
        return out;
    }
};

TEST(BlockTransfer, EdgeDecayBlendsTowardTheUndisplacedSource) {
    struct Case {
        bool deep;
        A_u_short s, o, s_alpha, o_alpha;
        int32_t by_edge[8], alpha_by_edge[8];  // channel value at edge distance 0 to 7
    };
    // Each entry is s + (o - s) x e / 8, cut to a whole number. The deep cases put s and o one
    // unit apart near 32768 to show the cut: 32768 down to 32767 is 32767.875 at distance 1 and
    // must read 32767.
    const Case cases[] = {
        // v = e / 8: 0.5 gives 150 and 0.25 gives 175; halves truncate (187.5 -> 187).
        {false, 200, 100, 255, 0, {200, 187, 175, 162, 150, 137, 125, 112}, {255, 223, 191, 159, 127, 95, 63, 31}},
        {true, 32768, 32767, 32768, 0,
         {32768, 32767, 32767, 32767, 32767, 32767, 32767, 32767},
         {32768, 28672, 24576, 20480, 16384, 12288, 8192, 4096}},
        {true, 0, 32768, 32767, 32768,
         {0, 4096, 8192, 12288, 16384, 20480, 24576, 28672},
         {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.deep ? "deep " : "8-bit ") << c.s << " " << c.o);
        const Halves h(c.deep, c.s, c.o, c.s_alpha, c.o_alpha);
        const World out = h.decay(100);  // fade width 8: every pixel of the cell is blended
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                // Distance to the nearest edge of the cell: (3, 10) gives min(3, 12, 10, 5) = 3. A
                // cell of 16 keeps it within 0 to 7, the size of the tables.
                const int32_t e = std::min({x, 15 - x, y, 15 - y});
                ASSERT_EQ(channel(out, x, y, 2), c.by_edge[e]) << x << "," << y;
                ASSERT_EQ(channel(out, x, y, 0), c.alpha_by_edge[e]) << x << "," << y;
            }
    }
}

// Below 400 for edge decay x block size, only the outer ring is touched, and
// it shows the source pixel exactly.
TEST(BlockTransfer, NarrowEdgeDecayRestoresTheOuterRing) {
    // Both products, 16 and 384, give a fade width of 1. Distance 0 then keeps none of the
    // displaced pixel, and from distance 1 inward it is kept in full.
    for (const bool deep : {false, true})
        for (const int32_t decay : {1, 24}) {
            SCOPED_TRACE(::testing::Message() << (deep ? "deep " : "8-bit ") << decay);
            const Halves h(deep, 200, 100, 255, 7);
            const World out = h.decay(decay);
            for (int32_t y = 0; y < 16; ++y)
                for (int32_t x = 0; x < 16; ++x) {
                    const bool ring = x == 0 || y == 0 || x == 15 || y == 15;
                    ASSERT_EQ(channel(out, x, y, 1), ring ? 200 : 100) << x << "," << y;
                    ASSERT_EQ(channel(out, x, y, 0), ring ? 255 : 7) << x << "," << y;
                }
        }
}

// Pixels the pattern leaves out keep what the output held and stay unmarked;
// pixels it takes are marked even when the copy changes nothing.
TEST(BlockTransfer, FillPatternDecidesWrittenAndMarkedPixels) {
    for (const bool deep : {false, true})
        for (const int32_t pattern : {params::kCross, params::kCheckerboard, params::kDot, params::kScatter}) {
            SCOPED_TRACE(::testing::Message() << (deep ? "deep " : "8-bit ") << pattern);
            const World src = busy(20, 14, deep);
            World out(20, 14, deep, src.rowbytes());
            // With no displacement, a copied pixel equals the source at its own place. Only an
            // output unlike the source can tell a skipped pixel from a copied one.
            splintra::testing::fill_solid(out, 1, 2, 3, 4);
            const World before = copy_of(out);
            Snapshot s = default_snapshot();
            s.fill_pattern = pattern;
            BlockPlan p = shift(3, 2, 14, 10, 0, 0);  // an 11 x 8 cell
            // Row and column differ from each other and from 0, so dropping or exchanging them can
            // show in a pattern that uses the seed.
            p.cell_row = 1;
            p.cell_column = 2;
            std::vector<uint8_t> mask;
            transfer(frame_of(src, out, &mask), s, p);
            int written = 0;
            for (int32_t k = 0; k < 14; ++k)
                for (int32_t m = 0; m < 20; ++m) {
                    const bool inside = m >= 3 && m < 14 && k >= 2 && k < 10;
                    // The pattern is asked with the place inside the cell, 0 to 10 by 0 to 7, as
                    // well as the place in the frame. The seed takes the same row and column as
                    // the plan, and the && keeps pixels outside the cell from being asked about.
                    const bool take = inside && fill_pattern_test(m - 3, k - 2, 11, 8, pattern, 70, m, k,
                                                                  rng::pattern_seed(kSeed, 1, 2));
                    written += take;
                    ASSERT_EQ(mask[static_cast<std::size_t>(k) * 20 + m], take) << m << "," << k;
                    ASSERT_TRUE(take ? same_pixel(out, m, k, src, m, k) : same_pixel(out, m, k, before, m, k))
                        << m << "," << k;
                }
            // The cell has 11 x 8 = 88 pixels. A pattern must take some and leave some, or the
            // comparisons above would have tested one side only.
            EXPECT_GT(written, 0);
            EXPECT_LT(written, 88);

            // Written over the source itself: nothing changes, yet the same pixels are marked.
            World same = copy_of(src);
            std::vector<uint8_t> same_mask;
            transfer(frame_of(src, same, &same_mask), s, p);
            EXPECT_EQ(same.pixels(), src.pixels());
            EXPECT_EQ(same_mask, mask);
        }
}

}  // namespace
