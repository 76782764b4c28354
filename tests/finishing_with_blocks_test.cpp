// The finishing passes over real corrupted blocks: what the mask holds, what
// the mosaic leaves to the blocks, and every feature at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "tests/test_support.h"

namespace {

using splintra::host::Effect;
using splintra::host::World;
using splintra::testing::get;
using splintra::testing::Px;

constexpr int32_t kW = 61, kH = 37;  // odd, and not a multiple of any block or mosaic size used

World busy(bool deep) { return splintra::testing::busy_world(kW, kH, deep, 20); }

World render(Effect &fx, const World &src, const char *output_mode) {
    fx.set("Output Mode", output_mode);
    World dst(src.width(), src.height(), src.deep(), src.rowbytes());
    EXPECT_EQ(fx.render(src, dst), PF_Err_NONE);
    return dst;
}

// Show Mask: mask view values only, white where a block wrote.
std::vector<bool> mask_of(Effect &fx, const World &src) {
    const World view = render(fx, src, "Show Mask");
    const int32_t white = src.deep() ? 32767 : 255;
    std::vector<bool> in(static_cast<std::size_t>(kW * kH));
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            const Px p = get(view, x, y);
            EXPECT_TRUE(p == (Px{white, white, white, white}) || p == (Px{white, 0, 0, 0})) << p;
            in[static_cast<std::size_t>(y * kW + x)] = p.r == white;
        }
    return in;
}

std::size_t count(const std::vector<bool> &v) { return static_cast<std::size_t>(std::count(v.begin(), v.end(), true)); }

// Block pixels come from the source, never from the mosaic under them.
TEST(FinishingWithBlocks, BlocksOverTheMosaicShowUnpixelatedSource) {
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "8-bit");
        const World src = busy(deep);
        auto fx = splintra::testing::load_effect();
        fx->set("Block Size", "8");
        fx->set("Corrupt Amount", "70");
        fx->set("Edge Decay", "40");
        const World blocks = render(*fx, src, "Normal");
        fx->set("Global Pixelate", "on");
        fx->set("Global Pix Size", "5");
        const World both = render(*fx, src, "Normal");
        const std::vector<bool> in = mask_of(*fx, src);
        ASSERT_GT(count(in), 0u);
        ASSERT_LT(count(in), in.size());
        fx->set("Corruption/Enable", "off");
        const World mosaic = render(*fx, src, "Normal");
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x)
                ASSERT_EQ(get(both, x, y), get(in[y * kW + x] ? blocks : mosaic, x, y)) << "x " << x << " y " << y;
    }
}

TEST(FinishingWithBlocks, GrainLiesOnTopOfTheBlocks) {
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "8-bit");
        const World src = busy(deep);
        auto fx = splintra::testing::load_effect();
        fx->set("Corrupt Amount", "70");
        const World blocks = render(*fx, src, "Normal");
        ASSERT_NE(blocks.pixels(), src.pixels());
        auto grain_fx = splintra::testing::load_quiet_effect();
        grain_fx->set("Noise/Enable", "on");
        grain_fx->set("Chromatic Noise", "70");
        fx->set("Noise/Enable", "on");
        fx->set("Chromatic Noise", "70");
        EXPECT_EQ(render(*fx, src, "Normal").pixels(), render(*grain_fx, blocks, "Normal").pixels());
    }
}

// A sparse fill pattern leaves pixels of corrupted cells unwritten: they are
// outside the mask, so black in the mask view and cleared by "Corrupt Only",
// and in the picture they keep the pass-through copy.
TEST(FinishingWithBlocks, SkippedPatternPixelsAreOutsideTheMask) {
    for (const char *pattern : {"Checkerboard", "Scatter"})
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << pattern << (deep ? " deep" : " 8-bit"));
            const World src = busy(deep);
            auto fx = splintra::testing::load_effect();
            fx->set("Corrupt Amount", "100");
            fx->set("Block Size", "8");
            fx->set("Fill Pattern", pattern);
            fx->set("Fill Density", "50");
            const std::vector<bool> in = mask_of(*fx, src);
            ASSERT_GT(count(in), 0u);
            ASSERT_LT(count(in), in.size()) << "every cell is corrupted, yet the pattern skips some pixels";
            const World picture = render(*fx, src, "Normal");
            const World only = render(*fx, src, "Corrupt Only");
            for (int32_t y = 0; y < kH; ++y)
                for (int32_t x = 0; x < kW; ++x) {
                    const bool m = in[y * kW + x];
                    ASSERT_EQ(get(only, x, y), (m ? get(picture, x, y) : Px{0, 0, 0, 0})) << "x " << x << " y " << y;
                    if (!m) {
                        ASSERT_EQ(get(picture, x, y), get(src, x, y)) << "x " << x << " y " << y;
                    }
                }
        }
}

// Every control away from its default at once: the output modes agree with
// each other, the frame renders the same twice, and nothing past a row's W
// pixels is written. Under the sanitizers this also checks every read.
TEST(FinishingWithBlocks, EveryFeatureAtOnce) {
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "8-bit");
        const World src = busy(deep);
        auto fx = splintra::testing::load_effect();
        const std::pair<const char *, const char *> settings[] = {
            {"Block Size", "7"},          {"Corrupt Amount", "80"},       {"Displacement X", "300"},
            {"Displacement Y", "90"},     {"Block Jitter", "60"},         {"Block Shape", "Mixed"},
            {"Block Aspect", "4"},        {"Pixelate Blocks", "50"},      {"Edge Decay", "70"},
            {"Global Pixelate", "on"},    {"Global Pix Size", "6"},       {"Fill Pattern", "Diamond"},
            {"Fill Density", "80"},       {"Threshold", "20"},            {"Feather", "40"},
            {"Invert", "on"},             {"RGB Split/Enable", "on"},     {"Red Offset X", "-200"},
            {"Red Offset Y", "150"},      {"Green Offset X", "90"},       {"Blue Offset Y", "-200"},
            {"Noise/Enable", "on"},       {"Luminance Noise", "80"},      {"Chromatic Noise", "90"},
            {"Temporal Freeze/Enable", "on"}, {"Freeze Strength", "70"}, {"Motion Threshold", "10"},
            {"Temporal Freeze/Mode", "Freeze Moving"}, {"Seed Mode", "Auto (frame)"}, {"Opacity", "60"},
        };
        for (const auto &[name, value] : settings) fx->set(name, value);
        const World picture = render(*fx, src, "Normal");
        EXPECT_EQ(render(*fx, src, "Normal").pixels(), picture.pixels()) << "same frame, same bytes";
        const std::vector<bool> in = mask_of(*fx, src);
        EXPECT_GT(count(in), 0u);
        const World only = render(*fx, src, "Corrupt Only");
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x)
                ASSERT_EQ(get(only, x, y), (in[y * kW + x] ? get(picture, x, y) : Px{0, 0, 0, 0})) << "x " << x << " y " << y;

        World padded(kW, kH, deep, src.rowbytes());
        std::memset(padded.bytes(), 0x5A, padded.size_bytes());
        fx->set("Output Mode", "Normal");
        ASSERT_EQ(fx->render(src, padded), PF_Err_NONE);
        EXPECT_EQ(padded.pixels(), picture.pixels());
        const int32_t used = kW * (deep ? 8 : 4);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t i = used; i < padded.rowbytes(); ++i) ASSERT_EQ(padded.row(y)[i], std::byte{0x5A}) << "row " << y;
    }
}

}  // namespace
