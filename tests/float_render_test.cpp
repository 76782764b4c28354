// Float worlds through the built plug-in: a float value v stands where a
// deep channel holds v x 32768, so a float picture on the deep grid renders
// as its deep copy does, up to the deep render's truncations; copies keep
// the float bits, so values outside [0, 1] and NaN survive where they are
// moved and go nowhere else; and every level and thread count gives the
// same bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "render/cpu_features.h"
#include "tests/render_case_list.h"
#include "tests/render_support.h"
#include "tests/test_support.h"

namespace {

using namespace splintra;
using splintra::host::Effect;
using splintra::host::World;
using splintra::testing::Case;
using splintra::testing::Settings;
using splintra::testing::use_settings;

World float_of(const World &deep, int32_t pad) {
    World out(deep.width(), deep.height(), PixelDepth::Float, deep.width() * 16 + pad);
    for (int32_t y = 0; y < deep.height(); ++y)
        for (int32_t x = 0; x < deep.width(); ++x) {
            const PF_Pixel16 &p = deep.px16(x, y);
            const auto f = [](A_u_short v) { return static_cast<float>(v) / 32768.0f; };
            out.px32(x, y) = {f(p.alpha), f(p.red), f(p.green), f(p.blue)};
        }
    return out;
}

// The steps at which the deep render truncates a value it computes (the
// edge fade, each grain step, the opacity blend, the mosaic's average)
// toward zero: the float render, which does not, may lie up to one deep step
// from it per step. With none the deep render only copies, and the float one
// is exact.
int truncating_steps(const Effect &fx) {
    const bool noise = fx.value("Noise/Enable") != 0;
    return (fx.value("Corruption/Enable") != 0 && fx.value("Edge Decay") > 0) +
           (noise && fx.value("Luminance Noise") > 0) + (noise && fx.value("Chromatic Noise") > 0) +
           (fx.value("Opacity") < 100) + (fx.value("Global Pixelate") != 0);
}

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

TEST(FloatRender, OnTheDeepGridEveryCaseRendersAsItsDeepCopy) {
    const auto fx = splintra::testing::load_effect();
    const std::vector<Case> cases = splintra::testing::render_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        use_settings(*fx, c.settings);
        World deep_src(c.width, c.height, PixelDepth::Deep, c.width * 8 + c.pad);
        splintra::testing::fill_busy(deep_src, static_cast<uint32_t>(i + 1));
        World deep_dst(c.width, c.height, PixelDepth::Deep, deep_src.rowbytes());
        ASSERT_EQ(fx->render(deep_src, deep_dst, c.time, c.time_step), PF_Err_NONE);

        const World float_src = float_of(deep_src, c.pad);
        World float_dst(c.width, c.height, PixelDepth::Float, float_src.rowbytes());
        ASSERT_EQ(fx->render(float_src, float_dst, c.time, c.time_step), PF_Err_NONE);

        const bool mask_view = fx->value("Output Mode") == 2;
        const int steps = truncating_steps(*fx);
        float worst = 0;
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                const PF_Pixel16 &d = deep_dst.px16(x, y);
                const PF_PixelFloat &f = float_dst.px32(x, y);
                const A_u_short dv[] = {d.alpha, d.red, d.green, d.blue};
                const float fv[] = {f.alpha, f.red, f.green, f.blue};
                for (int ch = 0; ch < 4; ++ch) {
                    if (mask_view) {
                        // The deep view's white is 32767, the float one's 1.
                        ASSERT_EQ(fv[ch], dv[ch] == 0 ? 0.0f : 1.0f) << x << "," << y;
                        continue;
                    }
                    const float above = fv[ch] * 32768.0f - static_cast<float>(dv[ch]);
                    if (steps == 0) {
                        ASSERT_EQ(above, 0.0f) << x << "," << y << " channel " << ch;
                    }
                    ASSERT_LT(std::abs(above), static_cast<float>(steps) + 0.01f) << x << "," << y << " channel " << ch;
                    worst = std::max(worst, std::abs(above));
                }
            }
        // Padding is never written.
        for (int32_t y = 0; y < c.height && c.pad > 0; ++y)
            ASSERT_EQ(std::memcmp(float_dst.row(y) + c.width * 16, float_src.row(y) + c.width * 16,
                                  static_cast<std::size_t>(c.pad)),
                      0);
        if (steps > 0) std::printf("%-24s %d truncating steps, float within %.3f deep steps\n", c.name.c_str(), steps, worst);
    }
}

// A picture of values a float plate holds beyond the deep range, among
// ordinary ones, in every channel, busy enough that a moved pixel shows.
World hdr_plate(int32_t w, int32_t h, bool with_nan) {
    // NaNs of other payloads and signs too: a build that lets them through
    // computed values unchanged gives other bits than the next.
    const float special[] = {4.0f,
                             1e4f,
                             -0.25f,
                             1.0f,
                             0.0f,
                             with_nan ? std::numeric_limits<float>::quiet_NaN() : 2.5f,
                             with_nan ? std::numeric_limits<float>::infinity() : 65504.0f,
                             with_nan ? -std::numeric_limits<float>::infinity() : -3.0f,
                             with_nan ? std::bit_cast<float>(0xFFE1F8CCu) : 7.0f,
                             with_nan ? std::bit_cast<float>(0x7F812345u) : -1e-3f};
    World out(w, h, PixelDepth::Float, w * 16 + 16);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint32_t hash = (static_cast<uint32_t>(x) * 0x9E3779B1u) ^ (static_cast<uint32_t>(y) * 0x85EBCA77u);
            hash ^= hash >> 15;
            hash *= 0x2C1B3C6Du;
            hash ^= hash >> 13;
            const auto channel = [&](int shift) {
                const uint32_t v = hash >> shift;
                return (v & 7) == 0 ? special[(v >> 3) % 10] : static_cast<float>(v % 1000) / 999.0f;
            };
            out.px32(x, y) = {channel(0), channel(7), channel(14), channel(21)};
        }
    return out;
}

const Settings kMoves = {{"Corrupt Amount", "90"}, {"Displacement X", "30"}, {"Displacement Y", "20"},
                         {"Block Jitter", "40"},   {"Block Shape", "Mixed"},   {"Fill Pattern", "Scatter"},
                         {"Pixelate Blocks", "40"}, {"RGB Split/Enable", "on"}, {"Red Offset X", "5"},
                         {"Blue Offset Y", "-4"},  {"Threshold", "30"},        {"Temporal Freeze/Enable", "on"}};

// The bits of each channel over a whole world.
std::vector<std::set<uint32_t>> channel_bits_of(const World &w) {
    std::vector<std::set<uint32_t>> out(4);
    for (int32_t y = 0; y < w.height(); ++y)
        for (int32_t x = 0; x < w.width(); ++x) {
            const PF_PixelFloat &p = w.px32(x, y);
            out[0].insert(bits(p.alpha));
            out[1].insert(bits(p.red));
            out[2].insert(bits(p.green));
            out[3].insert(bits(p.blue));
        }
    return out;
}

bool same_bytes(const World &a, const World &b) {
    return a.size_bytes() == b.size_bytes() && std::memcmp(a.bytes(), b.bytes(), a.size_bytes()) == 0;
}

// Values beyond [0, 1], NaN and infinities: a render that only moves pixels
// writes only bits the source holds in that channel, and some moved ones are
// out of range; the passes that compute leave out-of-range values unclamped
// and keep NaN where it was.
TEST(FloatRender, HdrValuesAndNanSurviveWhereTheyAreMovedAndGoNowhereElse) {
    const auto fx = splintra::testing::load_effect();
    for (const bool with_nan : {false, true}) {
        SCOPED_TRACE(with_nan ? "NaN and infinities" : "HDR values");
        const World src = hdr_plate(67, 45, with_nan);
        const auto render = [&](const Settings &settings) {
            use_settings(*fx, settings);
            World dst(src.width(), src.height(), PixelDepth::Float, src.rowbytes());
            EXPECT_EQ(fx->render(src, dst), PF_Err_NONE);
            return dst;
        };
        const std::vector<std::set<uint32_t>> source = channel_bits_of(src);

        // Off, and passes that leave a channel equal in both worlds as it is.
        for (const char *opacity : {"100", "37", "0"}) {
            SCOPED_TRACE(::testing::Message() << "opacity " << opacity);
            const Settings same = {{"Corruption/Enable", "off"}, {"Opacity", opacity}};
            const World out = render(same);
            for (int32_t y = 0; y < src.height(); ++y) {
                const auto *o = reinterpret_cast<const float *>(out.row(y));
                const auto *i = reinterpret_cast<const float *>(src.row(y));
                for (int32_t k = 0; k < 4 * src.width(); ++k) {
                    // A blended NaN is NaN, written as the one quiet NaN; only copies keep NaN bits.
                    if (std::isnan(i[k]) && std::string(opacity) == "37") {
                        ASSERT_EQ(bits(o[k]), 0x7FC00000u) << y << " " << k;
                        continue;
                    }
                    ASSERT_EQ(bits(o[k]), bits(i[k])) << y << " " << k;
                }
            }
        }

        // Moves only: every channel's bits come from the source's channel.
        {
            const World out = render(kMoves);
            ASSERT_FALSE(same_bytes(out, src));
            const std::vector<std::set<uint32_t>> moved = channel_bits_of(out);
            int beyond = 0, changed = 0;
            for (int ch = 0; ch < 4; ++ch)
                for (const uint32_t b : moved[ch]) {
                    ASSERT_TRUE(source[ch].count(b)) << "channel " << ch << " bits " << std::hex << b;
                    const float v = std::bit_cast<float>(b);
                    beyond += !(v >= 0.0f && v <= 1.0f);
                }
            for (int32_t y = 0; y < src.height(); ++y)
                for (int32_t x = 0; x < src.width(); ++x) {
                    const PF_PixelFloat &o = out.px32(x, y), &s = src.px32(x, y);
                    changed += bits(o.red) != bits(s.red) && !(o.red >= 0.0f && o.red <= 1.0f);
                }
            EXPECT_GT(beyond, 0);
            EXPECT_GT(changed, 0) << "no out-of-range value was moved";
        }

        // Grain: channels inside [0, 1] stay inside, those outside move by
        // the offset alone, unclamped; NaN stays where it was.
        {
            const World out = render({{"Corruption/Enable", "off"}, {"Noise/Enable", "on"},
                                      {"Luminance Noise", "100"}, {"Chromatic Noise", "100"}});
            for (int32_t y = 0; y < src.height(); ++y)
                for (int32_t x = 0; x < src.width(); ++x) {
                    const PF_PixelFloat &o = out.px32(x, y), &s = src.px32(x, y);
                    ASSERT_EQ(bits(o.alpha), bits(s.alpha));
                    const float in[] = {s.red, s.green, s.blue}, got[] = {o.red, o.green, o.blue};
                    for (int ch = 0; ch < 3; ++ch) {
                        SCOPED_TRACE(::testing::Message() << x << "," << y << " channel " << ch << " " << in[ch]);
                        if (std::isnan(in[ch])) {
                            ASSERT_TRUE(std::isnan(got[ch]));
                            continue;
                        }
                        ASSERT_FALSE(std::isnan(got[ch]));
                        if (in[ch] >= 0.0f && in[ch] <= 1.0f) {
                            ASSERT_TRUE(got[ch] >= 0.0f && got[ch] <= 1.0f) << got[ch];
                        } else if (std::isfinite(in[ch])) {
                            // Two steps of at most about half the deep range each.
                            ASSERT_LE(std::abs(got[ch] - in[ch]), 1.01f) << got[ch];
                            if (std::abs(in[ch]) >= 2.0f) {
                                ASSERT_FALSE(got[ch] >= 0.0f && got[ch] <= 1.0f) << "clamped";
                            }
                        } else {
                            ASSERT_EQ(got[ch], in[ch]);
                        }
                    }
                }
        }

        // The mosaic averages: a cell holding a value far above white stays
        // far above it; NaN reaches no cell without one.
        {
            const World out = render({{"Corruption/Enable", "off"}, {"Global Pixelate", "on"}, {"Global Pix Size", "4"}});
            int bright_cells = 0;
            for (int32_t y0 = 0; y0 < src.height(); y0 += 4)
                for (int32_t x0 = 0; x0 < src.width(); x0 += 4) {
                    bool big = false, nan = false;
                    for (int32_t y = y0; y < std::min(y0 + 4, src.height()); ++y)
                        for (int32_t x = x0; x < std::min(x0 + 4, src.width()); ++x) {
                            big |= src.px32(x, y).red == 1e4f;
                            nan |= !std::isfinite(src.px32(x, y).red);
                        }
                    const float r = out.px32(x0, y0).red;
                    if (nan) continue;  // an infinity and its negative make NaN too
                    ASSERT_FALSE(std::isnan(r)) << x0 << "," << y0;
                    if (big) {
                        ASSERT_GT(r, 1e4f / 16 - 1) << x0 << "," << y0;
                        ++bright_cells;
                    }
                }
            EXPECT_GT(bright_cells, 0);
        }

        // The mask view writes 0 and 1 only, over anything.
        {
            Settings mask = kMoves;
            mask.push_back({"Output Mode", "Show Mask"});
            const World out = render(mask);
            for (int32_t y = 0; y < src.height(); ++y)
                for (int32_t x = 0; x < src.width(); ++x) {
                    const PF_PixelFloat &o = out.px32(x, y);
                    ASSERT_EQ(o.alpha, 1.0f);
                    ASSERT_TRUE(o.red == 0.0f || o.red == 1.0f);
                    ASSERT_TRUE(bits(o.red) == bits(o.green) && bits(o.red) == bits(o.blue));
                }
        }
    }
}

// Every pass at once over the HDR and NaN plate, and the 52 cases' settings
// over float pictures: each level this machine runs, and any thread count,
// gives the plain loops' bits on one thread.
TEST(FloatRender, EveryLevelAndThreadCountGivesTheSameBits) {
    const auto fx = splintra::testing::load_effect();
    splintra::testing::Levels levels;
    const std::vector<Isa> isas = levels.all();  // before the setting changes
    std::vector<Settings> all;
    for (const Case &c : splintra::testing::render_cases()) all.push_back(c.settings);
    const Settings more = {{"Edge Decay", "60"}, {"Noise/Enable", "on"}, {"Chromatic Noise", "70"},
                           {"Opacity", "81"},    {"Global Pixelate", "on"}, {"Global Pix Size", "3"}};
    Settings everything = kMoves;
    everything.insert(everything.end(), more.begin(), more.end());
    all.push_back(everything);
    for (const bool with_nan : {false, true}) {
        const World src = hdr_plate(131, 77, with_nan);
        for (std::size_t i = 0; i < all.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "settings " << i << (with_nan ? " with NaN" : ""));
            use_settings(*fx, all[i]);
            const auto render = [&](Isa isa, int threads) {
                levels.use(isa);
                fx->services().iterate_threads = threads;
                World dst(src.width(), src.height(), PixelDepth::Float, src.rowbytes());
                EXPECT_EQ(fx->render(src, dst, 3, 1), PF_Err_NONE);
                return dst;
            };
            const World plain = render(isas.front(), 1);
            for (const Isa isa : isas)
                for (const int threads : {1, 5}) {
                    if (isa == isas.front() && threads == 1) continue;
                    ASSERT_TRUE(same_bytes(render(isa, threads), plain)) << isa_name(isa) << ", " << threads << " threads";
                }
        }
    }
}

}  // namespace
