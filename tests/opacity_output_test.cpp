/*
 * Exercises the opacity blend and the output modes at 8 and 16 bits per channel. The direct tests
 * call one pass on a small pair of worlds, joined into a Frame, whose destination already holds
 * what earlier passes would have left there. The other tests load the effect, set controls by name
 * and compare a whole render, which shows how the two steps combine with the rest. Settings stay
 * on a loaded effect from one render to the next, so the order of the set calls matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "params/param_table.h"
#include "render/frame.h"
#include "render/opacity_blend.h"
#include "render/output_mode.h"
#include "tests/render_support.h"
#include "tests/test_support.h"

namespace {

using splintra::Frame;
using splintra::host::World;
using namespace splintra::testing;

// Width, height and depth are taken from dst alone, so src must have the same size and depth. The
// mask stays owned by the caller and must outlive the frame; the blend tests pass none.
Frame frame_of(const World &src, World &dst, uint8_t *mask = nullptr) {
    return {src.bytes(), src.rowbytes(), dst.bytes(), dst.rowbytes(), dst.width(), dst.height(), dst.depth(), mask};
}

Px all(int32_t v) { return {v, v, v, v}; }

// `out` is what the destination holds before the pass and `want` what it holds afterwards. Opacity
// is a percentage: 0 gives the source, 100 the output.
struct BlendCase {
    bool deep;
    int32_t opacity, out, src, want;
};

// The pass alone, since through the host the output equals the source
// unless another pass changed it. Every channel, alpha too, is blended.
TEST(OpacityBlend, WorkedValues) {
    // The fraction is dropped, not rounded: 255 at 70 is 178.5 and gives 178, and 32768 at 99 is
    // 32440.32 and gives 32440. Equal inputs can therefore lose one step, as 3 and 3 at 30 give 2.
    // The source value 1 at opacity 0 shows that the source comes back exactly.
    const BlendCase cases[] = {
        {false, 0, 255, 0, 0},       {false, 50, 255, 0, 127},    {false, 70, 255, 0, 178},
        {false, 99, 255, 0, 252},    {false, 100, 255, 0, 255},   {false, 30, 3, 3, 2},
        {true, 0, 32768, 1, 1},      {true, 50, 32768, 0, 16384}, {true, 70, 32768, 0, 22937},
        {true, 99, 32768, 0, 32440}, {true, 30, 3, 3, 2},
    };
    for (const BlendCase &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.deep ? "deep" : "8-bit") << " opacity " << c.opacity << " output "
                                          << c.out << " source " << c.src);
        World src(1, 1, c.deep), dst(1, 1, c.deep);
        put(src, 0, 0, all(c.src));
        put(dst, 0, 0, all(c.out));
        // The last argument is a range of rows, first and one past the last, so 0 to 1 covers the
        // single row.
        splintra::opacity_blend(frame_of(src, dst), splintra::testing::render_kernels(), c.opacity, {0, 1});
        EXPECT_EQ(get(dst, 0, 0), all(c.want));
    }
}

TEST(OpacityBlend, ThroughTheHost) {
    auto fx = splintra::testing::load_quiet_effect();
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "8-bit");
        World src(3, 2, deep), dst(3, 2, deep);
        // Both sides of the blend are 3 here, so the drop to 2 is the only sign that the blend
        // ran.
        splintra::testing::fill_solid(src, 3, 3, 3, 3);
        fx->set("Opacity", "30");
        ASSERT_EQ(fx->render(src, dst), PF_Err_NONE);
        for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(get(dst, i % 3, i / 3), all(2)) << "3 x 0.3 + 3 x 0.7 is below 3";
        fx->set("Opacity", "100");
        ASSERT_EQ(fx->render(src, dst), PF_Err_NONE);
        EXPECT_EQ(dst.pixels(), src.pixels()) << "100 does not blend";
    }
}

// Opacity 0 undoes every earlier pass exactly; the output modes still apply.
TEST(OpacityBlend, ZeroUndoesTheEffectButNotTheOutputMode) {
    auto fx = splintra::testing::load_effect();
    fx->set("Global Pixelate", "on");
    fx->set("Noise/Enable", "on");
    fx->set("Chromatic Noise", "60");
    fx->set("Opacity", "0");
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "8-bit");
        World src(13, 7, deep), dst(13, 7, deep);
        splintra::testing::fill_busy(src);
        // Both controls are set again at each depth, because the second half of the loop body
        // leaves them at 0 and "Corrupt Only".
        fx->set("Corrupt Amount", "100");
        fx->set("Output Mode", "Normal");
        ASSERT_EQ(fx->render(src, dst), PF_Err_NONE);
        EXPECT_EQ(dst.pixels(), src.pixels());
        fx->set("Corrupt Amount", "0");
        fx->set("Output Mode", "Corrupt Only");
        ASSERT_EQ(fx->render(src, dst), PF_Err_NONE);
        EXPECT_EQ(dst.pixels(), World(13, 7, deep).pixels()) << "no corrupted block: transparent black";
    }
}

// Pixels of a 5 x 3 frame with padded rows, mask bytes cycling through 0, 1,
// 2 and 255: only exactly 1 is in the mask.
TEST(OutputMode, MaskViewAndCorruptOnly) {
    const uint8_t kinds[] = {0, 1, 2, 255};
    for (bool deep : {false, true}) {
        const int32_t white = deep ? 32767 : 255;  // the mask view's, not the grain's 32768
        // Four different channel values make a swapped or skipped channel show up. Alpha comes
        // first.
        const Px picture{deep ? 30000 : 200, 11, 22, 33};
        struct ModeCase {
            A_long mode;
            Px in_mask, outside;
        };
        const ModeCase cases[] = {
            {splintra::params::kShowMask, all(white), {white, 0, 0, 0}},
            {splintra::params::kCorruptOnly, picture, all(0)},
            {splintra::params::kNormal, picture, picture},
            {4, picture, picture},  // an unknown choice leaves pixels alone
        };
        for (const ModeCase &c : cases) {
            SCOPED_TRACE(::testing::Message() << (deep ? "deep" : "8-bit") << " mode " << c.mode);
            const int32_t w = 5, h = 3;
            // The destination rows carry 8 spare bytes: 5 x 8 + 8 = 48 when deep, 5 x 4 + 8 = 28
            // otherwise. A pass that took rows to be packed would drift from the second row on.
            World src(w, h, deep), dst(w, h, deep, w * (deep ? 8 : 4) + 8);
            std::vector<uint8_t> mask(w * h);
            for (int32_t i = 0; i < w * h; ++i) {
                // The mask has no padding, unlike the rows of dst, so pixel 7 is byte 7 of the
                // mask but column 2 of row 1, with mask byte 255.
                mask[i] = kinds[i % 4];
                put(dst, i % w, i / w, picture);
            }
            splintra::apply_output_mode(frame_of(src, dst, mask.data()), static_cast<int32_t>(c.mode), {0, h});
            for (int32_t i = 0; i < w * h; ++i)
                EXPECT_EQ(get(dst, i % w, i / w), mask[i] == 1 ? c.in_mask : c.outside)
                    << "pixel " << i << " mask byte " << int{mask[i]};
        }
    }
}

// With the corruption off no pixel is in the mask: "Show Mask" is opaque
// black, whatever the earlier passes drew; "Corrupt Only" transparent black.
TEST(OutputMode, NothingCorrupted) {
    auto fx = splintra::testing::load_quiet_effect();
    fx->set("Global Pixelate", "on");
    fx->set("Noise/Enable", "on");
    fx->set("Chromatic Noise", "100");
    // A mask view drawn before the blend would be mixed half and half with the source; plain black
    // shows that the mode is applied after it.
    fx->set("Opacity", "50");
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "8-bit");
        const int32_t w = 9, h = 5;
        World src(w, h, deep), dst(w, h, deep), black(w, h, deep);
        splintra::testing::fill_busy(src);
        splintra::testing::fill_solid(black, deep ? 32767 : 255, 0, 0, 0);
        fx->set("Output Mode", "Show Mask");
        ASSERT_EQ(fx->render(src, dst), PF_Err_NONE);
        EXPECT_EQ(dst.pixels(), black.pixels()) << "opaque black";
        fx->set("Output Mode", "Corrupt Only");
        ASSERT_EQ(fx->render(src, dst), PF_Err_NONE);
        EXPECT_EQ(dst.pixels(), World(w, h, deep).pixels()) << "transparent black";
    }
}

// A mask is made for any mode but "Normal"; an unknown one then changes nothing.
TEST(OutputMode, UnknownChoiceLeavesThePicture) {
    auto fx = splintra::testing::load_quiet_effect();
    // Setting by index with a number gets past the check on choices, which refuses the text "4"
    // for this three-choice popup.
    fx->set(fx->find("Output Mode"), 4);
    World src(7, 3, true), dst(7, 3, true);
    splintra::testing::fill_busy(src);
    ASSERT_EQ(fx->render(src, dst), PF_Err_NONE);
    EXPECT_EQ(dst.pixels(), src.pixels());
}

}  // namespace
