// The passes in their order: each later one works on what the earlier ones
// left in the output world, and only the opacity blend looks back at the
// untouched source.
#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace {

using splintra::host::World;
using namespace splintra::testing;

constexpr int32_t kW = 29, kH = 17;  // odd, so edge cells are narrower and shorter

World busy(bool deep) { return splintra::testing::busy_world(kW, kH, deep, 16); }

World render(splintra::host::Effect &fx, const World &src) {
    World dst(src.width(), src.height(), src.deep(), src.rowbytes());
    EXPECT_EQ(fx.render(src, dst), PF_Err_NONE);
    return dst;
}

// out x k + source x (1 - k), truncated, per channel.
World blended(const World &out, const World &src, int32_t opacity) {
    const double k = opacity / 100.0, k_src = 1.0 - k;
    const auto mix = [&](int32_t o, int32_t s) { return static_cast<int32_t>(o * k + s * k_src); };
    World w(out.width(), out.height(), out.deep());
    for (int32_t y = 0; y < out.height(); ++y)
        for (int32_t x = 0; x < out.width(); ++x) {
            const Px o = get(out, x, y), s = get(src, x, y);
            put(w, x, y, {mix(o.a, s.a), mix(o.r, s.r), mix(o.g, s.g), mix(o.b, s.b)});
        }
    return w;
}

TEST(PassOrder, GrainLiesOnTopOfTheMosaic) {
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "8-bit");
        const World src = busy(deep);
        auto mosaic_fx = splintra::testing::load_quiet_effect();
        mosaic_fx->set("Global Pixelate", "on");
        mosaic_fx->set("Global Pix Size", "6");
        const World mosaic = render(*mosaic_fx, src);

        auto grain_fx = splintra::testing::load_quiet_effect();
        grain_fx->set("Noise/Enable", "on");
        grain_fx->set("Chromatic Noise", "70");
        auto both_fx = splintra::testing::load_quiet_effect();
        both_fx->set("Global Pixelate", "on");
        both_fx->set("Global Pix Size", "6");
        both_fx->set("Noise/Enable", "on");
        both_fx->set("Chromatic Noise", "70");
        EXPECT_EQ(render(*both_fx, src).pixels(), render(*grain_fx, mosaic).pixels());
    }
}

// The blend mixes with the input, not with an intermediate: the mosaic and
// the grain fade toward the unpixelated, grain-free source.
TEST(PassOrder, OpacityFadesMosaicAndGrainTowardTheSource) {
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "8-bit");
        const World src = busy(deep);
        auto fx = splintra::testing::load_quiet_effect();
        fx->set("Global Pixelate", "on");
        fx->set("Noise/Enable", "on");
        fx->set("Chromatic Noise", "40");
        const World full = render(*fx, src);
        for (int32_t opacity : {0, 30, 50, 99}) {
            SCOPED_TRACE(opacity);
            fx->set(fx->find("Opacity"), opacity);
            EXPECT_EQ(render(*fx, src).pixels(), blended(full, src, opacity).pixels());
        }
    }
}

}  // namespace
