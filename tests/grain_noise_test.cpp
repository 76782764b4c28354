/*
 * Checks the grain that the "Noise" controls add, which depends on the seed and on a pixel's row
 * and column. Luminance noise moves red, green and blue by one shared offset, then chromatic noise
 * moves each by its own; each step clamps its result, and alpha stays as it was. Single pixels
 * with worked results cover rounding and the limits at both depths, and another test shows that a
 * switched-off or zero-amount effect returns the source. Whole frames are then held against
 * reference_grain, a separate computation of the same formulas.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/test_support.h"

namespace {

using splintra::host::World;
using namespace splintra::testing;

struct GrainCase {
    const char *name;
    bool deep;
    A_long seed, luminance, chromatic;
    Px in, want;  // the pixel at row 0, column 0
};

// The two steps add up: with seed 42 and both amounts at 50, 128 - 12 = 116 comes first, then 116
// + 13 = 129, 116 - 39 = 77 and 116 + 46 = 162. The chromatic offsets do not depend on the
// luminance amount: deep red moves by -562 from 20148 to 19586 and, with luminance 0, from 16384
// to 15822.
const GrainCase kGrainCases[] = {
    {"seed 0: hash 0, noise -127, clamped at 0", false, 0, 100, 0, {77, 100, 200, 50}, {77, 0, 73, 0}},
    {"seed 0 deep: noise -16383", true, 0, 100, 0, {500, 16383, 16384, 32768}, {500, 0, 1, 16385}},
    {"seed 42 luminance 50: offset -12", false, 42, 50, 0, {255, 128, 128, 128}, {255, 116, 116, 116}},
    {"seed 42 both 50: +13, -39, +46 after -12", false, 42, 50, 50, {255, 128, 128, 128}, {255, 129, 77, 162}},
    {"seed 42 deep luminance 50: offset +3764", true, 42, 50, 0, {32768, 16384, 16384, 16384},
     {32768, 20148, 20148, 20148}},
    {"seed 42 deep both 50", true, 42, 50, 50, {32768, 16384, 16384, 16384}, {32768, 19586, 22989, 23458}},
    // (50 x -1125) / 100 truncates toward zero: -562, not -563.
    {"seed 42 deep chromatic alone: red -562", true, 42, 0, 50, {32768, 16384, 16384, 16384},
     {32768, 15822, 19225, 19694}},
    {"8-bit ceiling 255", false, 8, 100, 0, {255, 255, 200, 100}, {255, 255, 255, 202}},
    {"deep ceiling 32768: 32767 + 5", true, 20, 1, 0, {0, 32767, 32768, 0}, {0, 32768, 32768, 5}},
    // A step with amount 0 does not run, so neither does its clamp.
    {"deep above white, luminance 0", true, 42, 0, 50, {32768, 40000, 65535, 0}, {32768, 32768, 32768, 3310}},
};

TEST(GrainNoise, WorkedPixels) {
    auto fx = splintra::testing::load_quiet_effect();
    fx->set("Noise/Enable", "on");
    for (const GrainCase &c : kGrainCases) {
        SCOPED_TRACE(c.name);
        // All three controls are set for every case, because the effect is shared and would
        // otherwise keep the previous case's values.
        fx->set(fx->find("Seed"), c.seed);
        fx->set(fx->find("Luminance Noise"), c.luminance);
        fx->set(fx->find("Chromatic Noise"), c.chromatic);
        // In a 1x1 picture the row and column are 0 and drop out of the hash, so the seed alone
        // decides the noise.
        World src(1, 1, c.deep), dst(1, 1, c.deep);
        put(src, 0, 0, c.in);
        ASSERT_EQ(fx->render(src, dst), PF_Err_NONE);
        EXPECT_EQ(get(dst, 0, 0), c.want);
    }
}

TEST(GrainNoise, OffOrZeroAmountsLeaveThePicture) {
    auto fx = splintra::testing::load_quiet_effect();
    for (bool deep : {false, true}) {
        World src(5, 3, deep), dst(5, 3, deep);
        // Deep words above white show a stray clamp.
        if (deep)
            splintra::testing::fill_solid(src, 65535, 65535, 40000, 32769);
        else
            splintra::testing::fill_busy(src);
        // Full amounts with the switch off: only the switch can keep the picture unchanged. The
        // second render turns this round, with the switch on and nothing to add.
        fx->set("Noise/Enable", "off");
        fx->set("Luminance Noise", "100");
        fx->set("Chromatic Noise", "100");
        ASSERT_EQ(fx->render(src, dst), PF_Err_NONE);
        EXPECT_EQ(dst.pixels(), src.pixels()) << "enable off";
        fx->set("Noise/Enable", "on");
        fx->set("Luminance Noise", "0");
        fx->set("Chromatic Noise", "0");
        ASSERT_EQ(fx->render(src, dst), PF_Err_NONE);
        EXPECT_EQ(dst.pixels(), src.pixels()) << "both amounts 0";
    }
}

// The grain written out a second way, per pixel from the formulas, to check
// positions away from the origin: a row and a column swapped, or a row
// stride ignored, shows here and not at pixel (0, 0).
Px reference_grain(Px p, bool deep, uint32_t seed, uint32_t row, uint32_t col, int32_t lum, int32_t chroma) {
    // The mask keeps the low 8 or 15 bits of the hash. Less the centre, noise runs from -127 to
    // 128 in 8-bit and from -16383 to 16384 in deep.
    const uint32_t bits = deep ? 32767u : 255u;
    const int32_t centre = deep ? 16383 : 127, ceiling = deep ? 32768 : 255;
    const auto noise = [&](uint32_t v) { return static_cast<int32_t>(v & bits) - centre; };
    const auto lcg = [](uint32_t v) { return v * 1664525u + 1013904223u; };
    const auto clamp = [&](int32_t v) { return std::clamp(v, 0, ceiling); };
    // Unsigned products wrap modulo 2^32, as the hash needs. With seed, row and column all 0 the
    // hash stays 0 through the mixing below, and the noise is -127, the table's first case.
    uint32_t h = (seed * 0x85EBCA77u) ^ (row * 0xC2B2AE3Du) ^ (col * 0x27D4EB2Fu);
    h ^= h >> 16;
    h *= 0x45D9F3Bu;
    h ^= h >> 16;
    if (lum > 0) {
        // The product is taken before the division, which truncates toward zero. At most it is 100
        // x 16384, well within 32 bits.
        const int32_t o = lum * noise(h) / 100;
        p = {p.a, clamp(p.r + o), clamp(p.g + o), clamp(p.b + o)};
    }
    if (chroma > 0) {
        // Each channel takes the next number of a chain that starts from the pixel's hash, so the
        // order red, green, blue matters.
        const uint32_t c1 = lcg(h), c2 = lcg(c1), c3 = lcg(c2);
        // p already holds the clamped luminance result, so merging both offsets into one clamp
        // would change pixels that reach a limit in the first step.
        p = {p.a, clamp(p.r + chroma * noise(c1) / 100), clamp(p.g + chroma * noise(c2) / 100),
             clamp(p.b + chroma * noise(c3) / 100)};
    }
    return p;
}

TEST(GrainNoise, WholeFrameFollowsPixelPositions) {
    auto fx = splintra::testing::load_quiet_effect();
    fx->set("Noise/Enable", "on");
    fx->set("Seed", "1234");
    struct Amounts {
        int32_t lum, chroma;
    };
    // Both steps together, then each alone, so a fault in one cannot hide behind the other.
    for (Amounts a : {Amounts{37, 81}, Amounts{100, 0}, Amounts{0, 100}})
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (deep ? "deep" : "8-bit") << " L " << a.lum << " C " << a.chroma);
            fx->set(fx->find("Luminance Noise"), a.lum);
            fx->set(fx->find("Chromatic Noise"), a.chroma);
            // Twelve spare bytes make a row longer than its pixels: 160 bytes against 148 in
            // 8-bit.
            const int32_t w = 37, h = 23, rowbytes = w * (deep ? 8 : 4) + 12;
            World src(w, h, deep, rowbytes), dst(w, h, deep, rowbytes);
            splintra::testing::fill_busy(src);
            ASSERT_EQ(fx->render(src, dst), PF_Err_NONE);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    ASSERT_EQ(get(dst, x, y), reference_grain(get(src, x, y), deep, 1234, y, x, a.lum, a.chroma))
                        << "x " << x << " y " << y;
        }
}

}  // namespace
