#include "render/block_select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "params/param_table.h"
#include "render/random.h"
#include "tests/reference_passes.h"
#include "tests/render_support.h"
#include "tests/test_support.h"

// The block pass as a whole. Cell rectangles show in the corruption mask,
// which the tests own and read directly after calling the pass on a Frame;
// picture-level behaviour also goes through the headless host.

namespace {

using namespace splintra;
using splintra::host::World;
using namespace splintra::testing;

struct Result {
    World out;
    std::vector<uint8_t> mask;
    bool marked(int32_t x, int32_t y) const { return mask[static_cast<std::size_t>(y) * out.width() + x] != 0; }
};

// The pass run on the pass-through copy of src.
Result pass(const World &src, const Snapshot &s, int32_t seed) {
    Result r{copy_of(src), {}};
    EXPECT_EQ(block_pass(frame_of(src, r.out, &r.mask), splintra::testing::render_kernels(), s, seed), PF_Err_NONE);
    return r;
}

World busy(int32_t w, int32_t h, bool deep, uint32_t salt = 1) {
    return splintra::testing::busy_world(w, h, deep, 8, salt);
}

World grey(int32_t w, int32_t h, bool deep, A_u_short v) {
    World world(w, h, deep);
    splintra::testing::fill_solid(world, deep ? 32768 : 255, v, v, v);
    return world;
}

// Corrupted everywhere the shape reaches: no gating, no jitter, every cell.
Snapshot everywhere(int32_t block_size) {
    Snapshot s = default_snapshot();
    s.block_size = block_size;
    s.corrupt_amount = 100;
    return s;
}

template <class Inside>
void expect_mask(const Result &r, Inside inside) {
    for (int32_t y = 0; y < r.out.height(); ++y)
        for (int32_t x = 0; x < r.out.width(); ++x) ASSERT_EQ(r.marked(x, y), inside(x, y)) << x << "," << y;
}

const char *depth_name(bool deep) { return deep ? "deep" : "8-bit"; }

// Both forms of "Block Selection"; the draws of a cell are taken in the same
// order from the same states, only the values reduced differ.
constexpr rng::Draws kForms[] = {rng::Draws::Classic, rng::Draws::Even};
const char *form_name(rng::Draws form) { return form == rng::Draws::Even ? "Even" : "Classic"; }

TEST(BlockPass, CorruptAmountZeroAndHundred) {
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(depth_name(deep));
        const World src = busy(37, 23, deep);
        Snapshot s = everywhere(8);
        s.corrupt_amount = 0;
        const Result none = pass(src, s, 42);
        EXPECT_EQ(none.out.pixels(), src.pixels());
        expect_mask(none, [](int32_t, int32_t) { return false; });

        s.corrupt_amount = 100;
        const Result all = pass(src, s, 42);
        expect_mask(all, [](int32_t, int32_t) { return true; });
        EXPECT_NE(all.out.pixels(), src.pixels());
    }
}

// Strips and columns stand on the square grid's origins and do not tile.
TEST(BlockPass, ShapedCellsOnTheSquareGrid) {
    struct Case {
        int32_t shape, block_size, aspect;
        bool (*inside)(int32_t x, int32_t y);
    };
    const Case cases[] = {
        {params::kHStrips, 16, 3, [](int32_t, int32_t y) { return y % 16 < 5; }},
        {params::kVColumns, 16, 3, [](int32_t x, int32_t) { return x % 16 < 5; }},
        {params::kHStrips, 8, 16, [](int32_t, int32_t y) { return y % 8 == 0; }},
        {params::kVColumns, 7, 2, [](int32_t x, int32_t) { return x % 7 < 3; }},
        {params::kSquare, 7, 3, [](int32_t, int32_t) { return true; }},
        {0, 16, 3, [](int32_t, int32_t) { return true; }},  // an unknown shape is square
    };
    for (const bool deep : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << depth_name(deep) << " shape " << c.shape << " size "
                                              << c.block_size << " aspect " << c.aspect);
            Snapshot s = everywhere(c.block_size);
            s.block_shape = c.shape;
            s.block_aspect = c.aspect;
            expect_mask(pass(busy(40, 37, deep), s, 42), c.inside);
        }
}

TEST(BlockPass, MixedShapesAreDrawnPerCell) {
    for (const rng::Draws form : kForms) {
        SCOPED_TRACE(form_name(form));
        Snapshot s = everywhere(16);
        s.block_shape = params::kMixed;
        s.block_aspect = 4;
        s.block_selection = form;
        int shapes_seen[4] = {};
        expect_mask(pass(busy(64, 48, false), s, 42), [form](int32_t x, int32_t y) {
            const int32_t shape = rng::shape_draw(42, y / 16, x / 16, form);
            const int32_t w = shape == params::kVColumns ? 4 : 16, h = shape == params::kHStrips ? 4 : 16;
            return x % 16 < w && y % 16 < h;
        });
        for (int32_t row = 0; row < 3; ++row)
            for (int32_t col = 0; col < 4; ++col) ++shapes_seen[rng::shape_draw(42, row, col, form)];
        EXPECT_GT(shapes_seen[1] * shapes_seen[2] * shapes_seen[3], 0);  // the case covers all three
    }
}

// Only the cell's centre pixel decides its gating: the centre of the clipped
// rectangle, which for a strip or column is the centre of the strip.
TEST(BlockPass, GatingReadsTheCentreOfTheClippedRectangle) {
    struct Case {
        int32_t w, h, block_size, shape;
        int32_t cx, cy, x1, y1;  // the sample pixel and the one cell's rectangle [0, x1) x [0, y1)
    };
    const Case cases[] = {
        {10, 10, 16, params::kSquare, 5, 5, 10, 10},
        {16, 12, 16, params::kSquare, 8, 6, 16, 12},
        {16, 16, 16, params::kHStrips, 8, 2, 16, 5},
        {16, 16, 16, params::kVColumns, 2, 8, 5, 16},
    };
    for (const bool deep : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << depth_name(deep) << " " << c.w << "x" << c.h << " shape " << c.shape);
            const A_u_short white = deep ? 32768 : 255;
            Snapshot s = everywhere(c.block_size);
            s.block_shape = c.shape;
            s.threshold = 50;
            // Only the sample pixel is bright: the cell passes.
            World dark = grey(c.w, c.h, deep, 0);
            set_pixel(dark, c.cx, c.cy, white, white, white, white);
            expect_mask(pass(dark, s, 42), [&](int32_t x, int32_t y) { return x < c.x1 && y < c.y1; });
            // Everything but the sample pixel is bright: the cell is skipped.
            World bright = grey(c.w, c.h, deep, white);
            set_pixel(bright, c.cx, c.cy, white, 0, 0, 0);
            expect_mask(pass(bright, s, 42), [](int32_t, int32_t) { return false; });
        }
}

// Uniform frames, so every cell has the same gate value.
TEST(BlockPass, LumaGatingLevels) {
    struct Case {
        bool deep;
        int32_t threshold;
        bool invert;
        A_u_short grey;
        bool passes;
    };
    const Case cases[] = {
        // 8-bit, "Threshold" 50: level 127. One below is the feather band of
        // width 1, whose keep chance is 0.
        {false, 50, false, 127, true},
        {false, 50, false, 126, false},
        {false, 50, false, 40, false},
        {false, 50, true, 127, true},
        {false, 50, true, 128, false},
        {false, 50, true, 40, true},
        {false, 100, false, 255, true},
        {false, 100, true, 255, true},
        {false, 0, false, 0, true},  // gating off
        {false, 0, true, 255, true},
        // Deep: the ceiling is 32767, one below white. At "Threshold" 100
        // white lies one above the level, so an inverted gate drops it, while
        // 32767 passes both ways.
        {true, 50, false, 16383, true},
        {true, 50, false, 16382, false},
        {true, 100, false, 32767, true},
        {true, 100, true, 32767, true},
        {true, 100, false, 32768, true},
        {true, 100, true, 32768, false},
        {true, 100, false, 32766, false},
        {true, 100, true, 32766, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << depth_name(c.deep) << " threshold " << c.threshold << " invert "
                                          << c.invert << " grey " << c.grey);
        Snapshot s = everywhere(8);
        s.threshold = c.threshold;
        s.feather = 0;
        s.invert = c.invert;
        expect_mask(pass(grey(32, 24, c.deep, c.grey), s, 42), [&](int32_t, int32_t) { return c.passes; });
    }
}

// In the feather band a cell passes when its feather draw, the first step of
// its cell state, is at most (g + F) / F.
TEST(BlockPass, FeatherBandKeepsCellsByChance) {
    struct Case {
        bool deep;
        int32_t threshold, feather;
        bool invert;
        A_u_short grey;
        double keep;
    };
    const Case cases[] = {
        {false, 50, 10, false, 115, 13.0 / 25.0},  // level 127, width 25, g = -12
        {false, 50, 10, true, 139, 13.0 / 25.0},
        {false, 50, 100, false, 0, 128.0 / 255.0},
        {true, 50, 10, false, 14745, 1638.0 / 3276.0},  // level 16383, width 3276
        {true, 100, 10, true, 32768, 3275.0 / 3276.0},  // level 32767: white is one below it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << depth_name(c.deep) << " grey " << c.grey);
        Snapshot s = everywhere(8);
        s.threshold = c.threshold;
        s.feather = c.feather;
        s.invert = c.invert;
        for (const int32_t seed : {0, 42, 9999}) {
            const Result r = pass(grey(64, 64, c.deep, c.grey), s, seed);
            int kept = 0;
            for (int32_t row = 0; row < 8; ++row)
                for (int32_t col = 0; col < 8; ++col) {
                    const double u = rng::feather_draw(rng::lcg_step(rng::cell_state_start(seed, row, col)));
                    EXPECT_EQ(r.marked(col * 8, row * 8), u <= c.keep) << seed << " cell " << row << "," << col;
                    kept += u <= c.keep;
                }
            if (c.keep < 0.9) {
                EXPECT_GT(kept, 0);
                EXPECT_LT(kept, 64);
            }
        }
    }
}

// One cell decided by hand from the draws, in their order on the cell state:
// jitter (two steps, when the reach is above 0), feather (one step, in the
// band) and then the corrupt draw.
struct ModelCell {
    bool corrupted;
    int32_t x, y;  // the jittered origin
    int32_t x0, y0, x1, y1;
};
ModelCell model_cell(int32_t seed, int32_t size, int32_t reach, bool feather, double keep, int32_t amount,
                     rng::Draws form) {
    uint32_t state = rng::cell_state_start(seed, 0, 0);
    int32_t x = 0, y = 0;
    if (reach > 0) {
        state = rng::lcg_step(state);
        x = reference::jitter_offset(state, reach, form);
        state = rng::lcg_step(state);
        y = reference::jitter_offset(state, reach, form);
    }
    const ModelCell skipped{false, x, y, 0, 0, 0, 0};
    if (x >= size || y >= size) return skipped;
    if (feather) {
        state = rng::lcg_step(state);
        if (rng::feather_draw(state, form) > keep) return skipped;
    }
    state = rng::lcg_step(state);
    if (rng::corrupt_draw(state, form) >= amount) return skipped;
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    return {true, x, y, x0, y0, std::min(x0 + size, size), std::min(y0 + size, size)};
}

// A one-cell frame: the corrupt draw is the first, second, third or fourth
// step, and a cell jittered past the left or top edge keeps its full size.
TEST(BlockPass, OrderOfDrawsOnTheCellState) {
    struct Case {
        int32_t jitter, reach;
        bool feather;
    };
    // "Block Jitter" 6 at block size 16 reaches 0 pixels: no jitter draws.
    for (const rng::Draws form : kForms)
        for (const Case c : {Case{0, 0, false}, Case{0, 0, true}, Case{6, 0, false}, Case{50, 8, false},
                             Case{50, 8, true}, Case{100, 16, true}}) {
            SCOPED_TRACE(::testing::Message() << form_name(form) << " jitter " << c.jitter << " feather "
                                              << c.feather);
            Snapshot s = everywhere(16);
            s.block_selection = form;
            s.corrupt_amount = 50;
            s.block_jitter = c.jitter;
            s.threshold = 50;  // level 127
            s.feather = 100;   // width 255
            // Grey 0 lies in the band (g = -127), grey 200 passes with no draw.
            const World src = grey(16, 16, false, c.feather ? 0 : 200);
            int corrupted = 0, past_edge = 0;
            for (int32_t seed = 0; seed < 200; ++seed) {
                const ModelCell m = model_cell(seed, 16, c.reach, c.feather, 128.0 / 255.0, 50, form);
                const Result r = pass(src, s, seed);
                corrupted += m.corrupted;
                past_edge += m.corrupted && (m.x < 0 || m.y < 0);
                expect_mask(r, [&](int32_t x, int32_t y) {
                    return m.corrupted && x >= m.x0 && x < m.x1 && y >= m.y0 && y < m.y1;
                });
                if (::testing::Test::HasFatalFailure()) return;
            }
            EXPECT_GT(corrupted, 20);
            EXPECT_LT(corrupted, 180);
            if (c.reach > 0) {
                EXPECT_GT(past_edge, 0);
            }
        }
}

// The freeze only changes where a cell's pixels come from, never which
// rectangles are corrupted.
TEST(BlockPass, FreezeKeepsTheCorruptedRectangles) {
    struct Case {
        int32_t mode, strength, motion;
    };
    const Case cases[] = {{params::kFreezeStatic, 60, 30}, {params::kFreezeMoving, 100, 0},
                          {params::kFreezeMoving, 60, 30}, {params::kFreezeStatic, 100, 100}};
    for (const bool deep : {false, true}) {
        const World src = busy(61, 43, deep);
        int changed = 0;
        for (const Case &c : cases)
            for (const int32_t seed : {0, 42, 9999}) {
                SCOPED_TRACE(::testing::Message() << depth_name(deep) << " mode " << c.mode << " strength "
                                                  << c.strength << " motion " << c.motion << " seed " << seed);
                Snapshot s = default_snapshot();
                s.block_size = 8;
                s.corrupt_amount = 60;
                s.block_jitter = 40;
                s.block_shape = params::kMixed;
                s.threshold = 30;
                s.feather = 40;
                s.displacement_y = 20;
                const Result off = pass(src, s, seed);
                s.freeze = true;
                s.freeze_mode = c.mode;
                s.freeze_strength = c.strength;
                s.motion_threshold = c.motion;
                const Result on = pass(src, s, seed);
                EXPECT_EQ(on.mask, off.mask);
                changed += on.out.pixels() != off.out.pixels();
            }
        EXPECT_GT(changed, 0) << depth_name(deep);  // the freeze did act
    }
}

// The same invariant as the host shows it: the "Show Mask" view does not
// change when the freeze is switched on.
TEST(BlockPassRender, FreezeLeavesTheShownMaskAlone) {
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(depth_name(deep));
        auto fx = splintra::testing::load_effect();
        const World src = busy(53, 29, deep);
        World off(53, 29, deep), on(53, 29, deep);
        fx->set("Block Size", "6");
        fx->set("Block Jitter", "50");
        fx->set("Threshold", "20");
        fx->set("Feather", "30");
        fx->set("Output Mode", "Show Mask");
        ASSERT_EQ(fx->render(src, off), PF_Err_NONE);
        World black(53, 29, deep);
        splintra::testing::fill_solid(black, deep ? 32767 : 255, 0, 0, 0);
        ASSERT_NE(off.pixels(), black.pixels()) << "no cell was corrupted";
        fx->set("Temporal Freeze/Enable", "on");
        fx->set("Freeze Strength", "100");
        fx->set("Mode", "Freeze Moving");
        fx->set("Motion Threshold", "0");  // every cell is a candidate, so every cell freezes
        ASSERT_EQ(fx->render(src, on), PF_Err_NONE);
        EXPECT_EQ(on.pixels(), off.pixels());
    }
}

// A frozen cell's mode and displacement do not follow the frame seed: with
// every cell corrupted and frozen, two frame seeds give the same picture.
TEST(BlockPass, FrozenCellsHoldTheirSourceAcrossSeeds) {
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(depth_name(deep));
        const World src = busy(48, 40, deep);
        Snapshot s = everywhere(8);
        s.displacement_x = 6;
        s.displacement_y = 6;
        EXPECT_NE(pass(src, s, 1).out.pixels(), pass(src, s, 2).out.pixels());
        s.freeze = true;
        s.freeze_mode = params::kFreezeMoving;
        s.motion_threshold = 0;  // every cell is a candidate
        s.freeze_strength = 100;
        EXPECT_EQ(pass(src, s, 1).out.pixels(), pass(src, s, 2).out.pixels());
    }
}

// The motion value is the luma step from each cell's top-left corner to its
// centre; its level counts 255 or, in deep frames, 32767 as white.
TEST(BlockPass, MotionLevel) {
    struct Case {
        bool deep;
        int32_t mode;
        A_u_short centre;
        bool frozen;
    };
    const Case cases[] = {
        {false, params::kFreezeMoving, 255, true},    {false, params::kFreezeMoving, 254, false},
        {false, params::kFreezeStatic, 254, true},    {false, params::kFreezeStatic, 255, false},
        {true, params::kFreezeMoving, 32767, true},   {true, params::kFreezeMoving, 32768, true},
        {true, params::kFreezeMoving, 32766, false},  {true, params::kFreezeStatic, 32766, true},
        {true, params::kFreezeStatic, 32767, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << depth_name(c.deep) << " mode " << c.mode << " centre " << c.centre);
        World src = busy(32, 24, c.deep);
        for (int32_t y = 0; y < 24; y += 8)
            for (int32_t x = 0; x < 32; x += 8) {
                set_pixel(src, x, y, 0, 0, 0, 0);
                set_pixel(src, x + 4, y + 4, 0, c.centre, c.centre, c.centre);
            }
        Snapshot s = everywhere(8);
        s.displacement_x = 6;
        s.displacement_y = 6;
        s.freeze = true;
        s.freeze_mode = c.mode;
        s.motion_threshold = 100;
        s.freeze_strength = 100;
        EXPECT_EQ(pass(src, s, 1).out.pixels() == pass(src, s, 2).out.pixels(), c.frozen);
    }
}

// The first frame seed from 0 whose cell (0, 0) takes the plan asked for.
template <class Wanted>
int32_t seed_where(Wanted wanted) {
    for (int32_t seed = 0; seed <= 9999; ++seed)
        if (wanted(rng::block_hash(seed, 0, 0))) return seed;
    ADD_FAILURE() << "no seed found";
    return 0;
}

struct HostRender {
    std::unique_ptr<host::Effect> fx = splintra::testing::load_effect();
    World render(const World &src) {
        World dst(src.width(), src.height(), src.deep(), src.rowbytes());
        EXPECT_EQ(fx->render(src, dst), PF_Err_NONE);
        return dst;
    }
};

// Through the host, in a 10 x 10 frame with block size 16: one cell, whose
// own grid cell is the only source cell there is.
TEST(BlockPassRender, SwapFromTheCellsOwnGridCellReproducesTheSource) {
    const int32_t seed = seed_where([](uint32_t b) { return rng::mode_draw(b); });
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(depth_name(deep));
        HostRender h;
        h.fx->set("Seed", std::to_string(seed));
        h.fx->set("Corrupt Amount", "100");
        const World src = busy(10, 10, deep);
        EXPECT_EQ(h.render(src).pixels(), src.pixels());
        h.fx->set("Pixelate Blocks", "50");  // the swap is really drawn: now it shows
        EXPECT_NE(h.render(src).pixels(), src.pixels());
    }
}

TEST(BlockPassRender, DisplacementPastTheFrameRepeatsTheEdge) {
    struct Case {
        const char *axis;
        bool positive;
    };
    for (const bool deep : {false, true})
        for (const Case c : {Case{"X", true}, Case{"X", false}, Case{"Y", true}, Case{"Y", false}}) {
            SCOPED_TRACE(::testing::Message() << depth_name(deep) << " " << c.axis << " " << c.positive);
            const bool x_axis = c.axis[0] == 'X';
            const int32_t seed = seed_where([&](uint32_t b) {
                const int32_t d = reference::range_draw(x_axis ? rng::x_draw(b) : rng::y_draw(b), 1000);
                return !rng::mode_draw(b) && (c.positive ? d >= 10 : d <= -10);
            });
            HostRender h;
            h.fx->set("Seed", std::to_string(seed));
            h.fx->set("Corrupt Amount", "100");
            h.fx->set("Displacement X", x_axis ? "1000" : "0");
            h.fx->set("Displacement Y", x_axis ? "0" : "1000");
            const World src = busy(10, 10, deep);
            const World out = h.render(src);
            const int32_t edge = c.positive ? 9 : 0;
            for (int32_t y = 0; y < 10; ++y)
                for (int32_t x = 0; x < 10; ++x)
                    ASSERT_TRUE(same_pixel(out, x, y, src, x_axis ? edge : x, x_axis ? y : edge)) << x << "," << y;
        }
}

// Step 17 exceeds the frame, so every source place snaps to the origin.
TEST(BlockPassRender, PixelateBlocksAtFullStrength) {
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(depth_name(deep));
        HostRender h;
        h.fx->set("Corrupt Amount", "100");
        h.fx->set("Displacement X", "0");
        h.fx->set("Pixelate Blocks", "100");
        World src = busy(10, 10, deep);
        set_pixel(src, 0, 0, deep ? 32768 : 255, deep ? 32767 : 254, deep ? 32768 : 255, 0);
        const World out = h.render(src);
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 10; ++x) ASSERT_TRUE(same_pixel(out, x, y, src, 0, 0)) << x << "," << y;
    }
}

// Jittered cells overlap; the later cell in row-major order shows. Each
// pixel is checked against the last cell covering it, decided by hand.
TEST(BlockPassRender, OverlappingCellsShowTheLaterOne) {
    constexpr int32_t kW = 40, kH = 24, kSize = 8, kReach = 8, kDx = 6, kDy = 4;
    struct Cell {
        int32_t x0, y0, x1, y1, ox, oy;
    };
    for (const rng::Draws form : kForms)
        for (const bool deep : {false, true})
            for (const int32_t seed : {42, 7}) {
                SCOPED_TRACE(::testing::Message() << form_name(form) << " " << depth_name(deep) << " seed " << seed);
                std::vector<Cell> cells;  // in row-major order
                for (int32_t r = 0; r < kH / kSize; ++r)
                    for (int32_t c = 0; c < kW / kSize; ++c) {
                        const uint32_t s1 = rng::lcg_step(rng::cell_state_start(seed, r, c)), s2 = rng::lcg_step(s1);
                        const int32_t x = c * kSize + reference::jitter_offset(s1, kReach, form);
                        const int32_t y = r * kSize + reference::jitter_offset(s2, kReach, form);
                        if (x >= kW || y >= kH) continue;
                        const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
                        const uint32_t b = rng::block_hash(seed, r, c);
                        const bool swap = rng::mode_draw(b, form);
                        const int32_t sx = static_cast<int32_t>(rng::x_draw(b, form) % 5u) * kSize;
                        const int32_t sy = static_cast<int32_t>(rng::y_draw(b, form) % 3u) * kSize;
                        cells.push_back({x0, y0, std::min(x0 + kSize, kW), std::min(y0 + kSize, kH),
                                         swap ? sx - x0 : reference::range_draw(rng::x_draw(b, form), kDx),
                                         swap ? sy - y0 : reference::range_draw(rng::y_draw(b, form), kDy)});
                    }
                HostRender h;
                h.fx->set("Seed", std::to_string(seed));
                h.fx->set("Block Selection", form_name(form));
                h.fx->set("Corrupt Amount", "100");
                h.fx->set("Block Size", std::to_string(kSize));
                h.fx->set("Block Jitter", "100");
                h.fx->set("Displacement X", std::to_string(kDx));
                h.fx->set("Displacement Y", std::to_string(kDy));
                const World src = busy(kW, kH, deep);
                const World out = h.render(src);
                int overlapped = 0;
                for (int32_t y = 0; y < kH; ++y)
                    for (int32_t x = 0; x < kW; ++x) {
                        const Cell *last = nullptr;
                        int covering = 0;
                        for (const Cell &c : cells)
                            if (x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1) last = &c, ++covering;
                        overlapped += covering > 1;
                        const int32_t sx = last ? std::clamp(x + last->ox, 0, kW - 1) : x;
                        const int32_t sy = last ? std::clamp(y + last->oy, 0, kH - 1) : y;
                        ASSERT_TRUE(same_pixel(out, x, y, src, sx, sy)) << x << "," << y << " under " << covering;
                    }
                EXPECT_GT(overlapped, 10);
            }
}

TEST(BlockPassRender, DefaultInstanceCorruptsSomeBlocks) {
    for (const bool deep : {false, true}) {
        HostRender h;
        const World src = busy(64, 64, deep);
        EXPECT_NE(h.render(src).pixels(), src.pixels()) << depth_name(deep);
        h.fx->set("Corrupt Amount", "0");
        EXPECT_EQ(h.render(src).pixels(), src.pixels()) << depth_name(deep);
    }
}

// What a 240 x 100 cell grid shows of a block selection: the share of cells
// corrupted, and the chance that a cell and the one 1, 2 or 4 columns to its
// right, or 1 row below, are both corrupted.
struct SelectionFigures {
    double share;
    double both[4];
};
constexpr int32_t kPairOffsets[4][2] = {{1, 0}, {2, 0}, {4, 0}, {0, 1}};  // columns, rows

SelectionFigures selection_figures(rng::Draws form, int32_t amount, int32_t seed) {
    constexpr int32_t kColumns = 240, kRows = 100, kSize = 2;
    static const World src = busy(kColumns * kSize, kRows * kSize, false);
    Snapshot s = everywhere(kSize);
    s.corrupt_amount = amount;
    s.block_selection = form;
    const Result r = pass(src, s, seed);
    const auto corrupted = [&r](int32_t row, int32_t col) { return r.marked(col * kSize, row * kSize); };
    SelectionFigures f{};
    int64_t n = 0;
    for (int32_t row = 0; row < kRows; ++row)
        for (int32_t col = 0; col < kColumns; ++col) n += corrupted(row, col);
    f.share = static_cast<double>(n) / (kRows * kColumns);
    for (int i = 0; i < 4; ++i) {
        const int32_t dc = kPairOffsets[i][0], dr = kPairOffsets[i][1];
        int64_t both = 0, pairs = 0;
        for (int32_t row = 0; row + dr < kRows; ++row)
            for (int32_t col = 0; col + dc < kColumns; ++col) {
                ++pairs;
                both += corrupted(row, col) && corrupted(row + dr, col + dc);
            }
        f.both[i] = static_cast<double>(both) / static_cast<double>(pairs);
    }
    return f;
}

// "Even" chooses cells as independent draws would, with no lattice along the
// rows or down the columns.
TEST(BlockPass, EvenSelectionChoosesCellsIndependently) {
    for (const int32_t amount : {20, 40, 50, 70})
        for (const int32_t seed : {0, 42, 777, 9999}) {
            SCOPED_TRACE(::testing::Message() << "amount " << amount << " seed " << seed);
            const double p = amount / 100.0;
            const SelectionFigures f = selection_figures(rng::Draws::Even, amount, seed);
            EXPECT_NEAR(f.share, p, 0.02);
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(f.both[i], p * p, 0.02) << "offset " << kPairOffsets[i][0] << "," << kPairOffsets[i][1];
        }
}

// The same figures find the four-column lattice of "Classic", which stays as
// saved projects know it: at amount 40 no two cells two columns apart are
// both corrupted, and cells four apart mostly are.
TEST(BlockPass, ClassicSelectionKeepsItsLattice) {
    for (const int32_t seed : {0, 42, 9999}) {
        const SelectionFigures f = selection_figures(rng::Draws::Classic, 40, seed);
        EXPECT_EQ(f.both[1], 0.0) << seed;
        EXPECT_GT(f.both[2], 0.3) << seed;
    }
}

// Every cell is a freeze candidate; the freeze draw alone decides which ones
// freeze. A frozen cell shows what it shows when every cell freezes, any
// other what it shows with the freeze off.
TEST(BlockPass, FreezeDrawDecidesWhichCandidatesFreeze) {
    constexpr int32_t kSize = 8, kColumns = 8, kRows = 6;
    const World src = busy(kColumns * kSize, kRows * kSize, false);
    for (const rng::Draws form : kForms)
        for (const int32_t seed : {42, 5}) {
            SCOPED_TRACE(::testing::Message() << form_name(form) << " seed " << seed);
            Snapshot s = everywhere(kSize);
            s.block_selection = form;
            s.displacement_x = 6;
            s.displacement_y = 6;
            const Result none = pass(src, s, seed);
            s.freeze = true;
            s.freeze_mode = params::kFreezeMoving;
            s.motion_threshold = 0;
            s.freeze_strength = 100;
            const Result all = pass(src, s, seed);
            s.freeze_strength = 50;
            const Result half = pass(src, s, seed);
            int frozen = 0;
            for (int32_t r = 0; r < kRows; ++r)
                for (int32_t c = 0; c < kColumns; ++c) {
                    const bool freezes = 0.5 > rng::freeze_draw(seed, r, c, form);
                    frozen += freezes;
                    const World &want = freezes ? all.out : none.out;
                    for (int32_t y = r * kSize; y < (r + 1) * kSize; ++y)
                        for (int32_t x = c * kSize; x < (c + 1) * kSize; ++x)
                            ASSERT_TRUE(same_pixel(half.out, x, y, want, x, y)) << "cell " << r << "," << c;
                }
            EXPECT_GT(frozen, 0);
            EXPECT_LT(frozen, kRows * kColumns);
        }
}

// A frame renders the same every time in either form, also after frames of
// the other form, and the two forms give different frames.
TEST(BlockPassRender, EachFormRendersTheSameEveryTime) {
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(depth_name(deep));
        HostRender h;
        const std::pair<const char *, const char *> settings[] = {
            {"Block Size", "6"},      {"Corrupt Amount", "60"},         {"Block Jitter", "40"},
            {"Block Shape", "Mixed"}, {"Threshold", "30"},              {"Feather", "50"},
            {"Fill Pattern", "Scatter"}, {"Temporal Freeze/Enable", "on"}, {"Freeze Strength", "70"},
            {"Displacement Y", "20"}, {"Noise/Enable", "on"},
        };
        for (const auto &[name, value] : settings) h.fx->set(name, value);
        const World src = busy(61, 43, deep);
        std::vector<std::vector<std::byte>> first;
        for (int round = 0; round < 3; ++round)
            for (const rng::Draws form : kForms) {
                h.fx->set("Block Selection", form_name(form));
                const World out = h.render(src);
                if (round == 0)
                    first.push_back(out.pixels());
                else
                    EXPECT_EQ(out.pixels(), first[form == rng::Draws::Even]) << form_name(form) << " round " << round;
            }
        EXPECT_NE(first[0], first[1]);
        EXPECT_NE(first[0], src.pixels());
    }
}

// Every block-pass feature at once, at every block size, on odd frames of
// both depths with padded rows; run under the sanitizers this is the check
// that no step reads, writes or computes out of bounds.
struct SweepFrame {
    bool deep;
    int32_t w, h;
};

void PrintTo(const SweepFrame &f, std::ostream *os) { *os << depth_name(f.deep) << " " << f.w << "x" << f.h; }

class BlockPassSweep : public ::testing::TestWithParam<SweepFrame> {};

TEST_P(BlockPassSweep, EveryFeatureAtEveryBlockSize) {
    const SweepFrame p = GetParam();
    HostRender h;
    const std::pair<const char *, const char *> settings[] = {
        {"Corrupt Amount", "90"},    {"Displacement X", "1000"}, {"Displacement Y", "1000"},
        {"Block Jitter", "100"},     {"Block Shape", "Mixed"},
        {"Pixelate Blocks", "73"},   {"Fill Density", "55"},
        {"Threshold", "20"},         {"Feather", "60"},          {"Invert", "on"},
        {"RGB Split/Enable", "on"},  {"Red Offset X", "200"},    {"Red Offset Y", "-200"},
        {"Green Offset X", "-37"},   {"Green Offset Y", "5"},    {"Blue Offset X", "0"},
        {"Blue Offset Y", "199"},    {"Temporal Freeze/Enable", "on"}, {"Freeze Strength", "70"},
        {"Motion Threshold", "10"},  {"Output Mode", "Show Mask"},
    };
    for (const auto &[name, value] : settings) h.fx->set(name, value);
    // Row bytes decide the depth, so an 8-bit row may carry at most 4 W - 1
    // bytes of padding; a deep row keeps an even length.
    const int32_t pixel = p.deep ? 8 : 4, padding = p.deep ? 6 : 3;
    World src(p.w, p.h, p.deep, p.w * pixel + padding);
    splintra::testing::fill_busy(src, 5);
    int changed = 0;
    for (int32_t block_size = 2; block_size <= 256; ++block_size) {
        SCOPED_TRACE(::testing::Message() << "block size " << block_size);
        h.fx->set("Block Size", std::to_string(block_size));
        h.fx->set("Fill Pattern", std::to_string(1 + block_size % 7));
        h.fx->set("Block Aspect", std::to_string(1 + block_size % 16));
        h.fx->set("Seed", std::to_string(block_size * 37));
        h.fx->set("Mode", std::to_string(1 + block_size % 2));
        h.fx->set("Edge Decay", std::to_string(block_size * 7 % 101));
        World dst(p.w, p.h, p.deep, src.rowbytes());
        std::memset(dst.bytes(), 0xA5, dst.size_bytes());
        ASSERT_EQ(h.fx->render(src, dst), PF_Err_NONE);
        for (int32_t y = 0; y < p.h; ++y)
            for (int32_t i = p.w * pixel; i < p.w * pixel + padding; ++i)
                ASSERT_EQ(dst.row(y)[i], std::byte{0xA5}) << "padding of row " << y;
        changed += dst.pixels() != src.pixels();
    }
    // The sweep draws something, except where it cannot: in a frame one or
    // two pixels across every pixel is on a cell's outer ring, which edge
    // decay restores from the source.
    if (std::min(p.w, p.h) > 2) {
        EXPECT_GT(changed, 10);
    }
}

INSTANTIATE_TEST_SUITE_P(OddFrames, BlockPassSweep,
                         ::testing::Values(SweepFrame{false, 37, 23}, SweepFrame{true, 37, 23},
                                           SweepFrame{false, 1, 1}, SweepFrame{true, 1, 1},
                                           SweepFrame{false, 3, 300}, SweepFrame{true, 300, 2}),
                         [](const ::testing::TestParamInfo<SweepFrame> &frame) {
                             return std::string(frame.param.deep ? "Deep" : "Bits8") + "_" +
                                    std::to_string(frame.param.w) + "x" + std::to_string(frame.param.h);
                         });

}  // namespace
