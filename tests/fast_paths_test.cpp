// The passes with faster paths against their plain versions in
// tests/reference_passes.h: whole worlds, padding included, must come out
// byte for byte the same, on odd sizes and padded rows in both depths, in
// every build the machine runs, on the whole frame and in row bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include "params/param_table.h"
#include "render/block_transfer.h"
#include "render/global_pixelate.h"
#include "render/grain_noise.h"
#include "render/kernels.h"
#include "render/opacity_blend.h"
#include "render/output_mode.h"
#include "render/whole_mix.h"
#include "tests/reference_passes.h"
#include "tests/render_support.h"
#include "tests/test_support.h"

namespace {

using namespace splintra;
using splintra::host::World;
using namespace splintra::testing;

// Rows padded by 12 bytes (three 8-bit pixels, one and a half deep ones), so
// a run that strays past the row or a wrong row stride shows in the bytes
// compared.
World busy(int32_t w, int32_t h, bool deep, uint32_t salt) {
    return splintra::testing::busy_world(w, h, deep, 12, salt);
}


bool same_bytes(const World &a, const World &b) {
    return a.size_bytes() == b.size_bytes() && std::memcmp(a.bytes(), b.bytes(), a.size_bytes()) == 0;
}

// A mask as earlier cells might have left it: some bytes already 1.
std::vector<uint8_t> earlier_mask(const World &w) {
    std::vector<uint8_t> mask(static_cast<std::size_t>(w.width()) * static_cast<std::size_t>(w.height()));
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = (i * 7 % 5) == 0;
    return mask;
}

Frame frame_over(const World &src, World &dst, std::vector<uint8_t> &mask) {
    Frame f = frame_of(src, dst);
    f.mask = mask.empty() ? nullptr : mask.data();
    return f;
}

BlockPlan shift(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t dx, int32_t dy) {
    return {.cell_row = y0 / 16, .cell_column = x0 / 16, .x0 = x0, .y0 = y0, .x1 = x1, .y1 = y1, .swap = false,
            .dx = dx, .dy = dy, .source_x = 0, .source_y = 0};
}

BlockPlan swap(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t source_x, int32_t source_y) {
    return {.cell_row = y0 / 16, .cell_column = x0 / 16, .x0 = x0, .y0 = y0, .x1 = x1, .y1 = y1, .swap = true,
            .dx = 0, .dy = 0, .source_x = source_x, .source_y = source_y};
}

struct PlanCase {
    const char *name;
    BlockPlan plan;
};

// On a 37 x 29 frame: every way the clamped source columns of a row can fall
// (interior only, an edge run then the interior, the interior then an edge
// run, all one edge), in both modes, clipped and single-pixel cells, and a
// cell whose side fade strips meet below its top and bottom rings.
const PlanCase kPlans[] = {
    {"shift inside", shift(5, 4, 21, 20, 3, -2)},
    {"shift, left edge run", shift(3, 6, 19, 22, -10, 4)},
    {"shift, all left of the frame", shift(16, 0, 32, 16, -1000, 0)},
    {"shift, right edge run", shift(16, 13, 32, 29, 12, 5)},
    {"shift, all right of the frame", shift(0, 10, 16, 26, 1000, -1000)},
    {"shift, whole frame wide", shift(0, 0, 37, 3, -6, 30)},
    {"shift, clipped corner cell", shift(32, 16, 37, 29, 2, 1)},
    {"shift, one pixel", shift(36, 28, 37, 29, -36, -28)},
    {"shift, narrower than two fade widths", shift(30, 1, 33, 29, 4, -3)},
    {"swap, own cell", swap(16, 0, 32, 16, 16, 0)},
    {"swap, source past the right and bottom", swap(0, 0, 16, 16, 32, 16)},
    {"swap, jittered cell", swap(7, 9, 23, 25, 16, 16)},
};

struct Settings {
    int32_t pattern, density, pixelate, decay;
    int split;  // 0 off, 1 to 3 red, green or blue alone, 4 all three
};

TransferSettings transfer_of(const Settings &c, int32_t frame_seed) {
    Snapshot s = splintra::testing::default_snapshot();
    s.block_size = 16;
    s.fill_pattern = c.pattern;
    s.fill_density = c.density;
    s.pixelate_blocks = c.pixelate;  // 20: step 4, 100: step 17
    s.edge_decay = c.decay;          // 25: fade width 2, 75: 6, 100: 8
    s.rgb_split = c.split > 0;
    const ChannelOffset offsets[] = {{10, 0}, {-7, 3}, {0, -40}};
    for (int i = 0; i < 3; ++i) s.split[i] = c.split == i + 1 || c.split == 4 ? offsets[i] : ChannelOffset{0, 0};
    return transfer_settings(s, frame_seed);
}

// Every pattern (and one value out of range, which is "Solid") at a few
// densities, each with and without pixelation, split and edge decay.
std::vector<Settings> transfer_settings_table() {
    std::vector<Settings> table;
    for (const int32_t pattern : {1, 2, 3, 4, 5, 6, 7, 9})
        for (const int32_t density : {0, 45, 100})
            for (const int32_t pixelate : {0, 20, 100})
                for (const int32_t decay : {0, 25, 75, 100})
                    for (const int split : {0, 1, 2, 3, 4})
                        table.push_back({pattern, density, pixelate, decay, split});
    return table;
}

// Each build, on the whole frame and on bands of band_rows rows, against the
// plain loop.
template <class Pixel>
void expect_same_transfer(const World &src, const TransferSettings &t, const BlockPlan &p, bool with_mask,
                          int32_t band_rows = 5) {
    const World start = busy(src.width(), src.height(), src.deep(), 99);
    World plain = copy_of(start);
    std::vector<uint8_t> plain_mask;
    if (with_mask) plain_mask = earlier_mask(src);
    const std::vector<uint8_t> start_mask = plain_mask;
    reference::transfer_block<Pixel>(frame_over(src, plain, plain_mask), t, p);
    for (const Isa isa : runnable_isas())
        for (const int32_t band : {src.height(), band_rows}) {
            World fast = copy_of(start);
            std::vector<uint8_t> fast_mask = start_mask;
            const Kernels k = kernels_for(isa);
            for (int32_t y = 0; y < src.height(); y += band)
                transfer_block<Pixel>(frame_over(src, fast, fast_mask), k, t, p, {y, std::min(y + band, src.height())});
            ASSERT_TRUE(same_bytes(fast, plain)) << isa_name(isa) << ", bands of " << band;
            ASSERT_EQ(fast_mask, plain_mask) << isa_name(isa) << ", bands of " << band;
        }
}

TEST(FastPaths, BlockTransferMatchesThePlainLoop) {
    const std::vector<Settings> table = transfer_settings_table();
    for (const bool deep : {false, true}) {
        const World src = busy(37, 29, deep, 1);
        for (std::size_t i = 0; i < table.size(); ++i) {
            const Settings &c = table[i];
            const TransferSettings t = transfer_of(c, static_cast<int32_t>(i * 7919 % 10000));
            for (std::size_t j = 0; j < std::size(kPlans); ++j) {
                const PlanCase &p = kPlans[j];
                const bool with_mask = (i + j) % 2 == 1;  // both ways for every setting, over the plans
                SCOPED_TRACE(::testing::Message()
                             << (deep ? "deep, " : "8-bit, ") << p.name << ", pattern " << c.pattern << " density "
                             << c.density << " pixelate " << c.pixelate << " decay " << c.decay << " split "
                             << c.split << (with_mask ? ", mask" : ""));
                if (deep)
                    expect_same_transfer<PF_Pixel16>(src, t, p.plan, with_mask);
                else
                    expect_same_transfer<PF_Pixel>(src, t, p.plan, with_mask);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// Rectangles wider than the largest block (256), as a caller may hand over,
// are drawn in pieces; the fade and the pattern must not see the seams. The
// hand-set fade width reaches past any the settings give (128), so edge
// distances of 128 and more occur (128 and 256 are the widest that AVX2
// fades in 16-bit lanes); a hand-set snap step of 40 (a large
// block's) spreads sixteen neighbouring columns' sources over more than 32.
TEST(FastPaths, WideBlockTransferMatchesThePlainLoop) {
    struct Case {
        int32_t pattern, pixelate, fade_width;
        int split;
        int32_t step = 0;  // 0: the settings' own
    };
    const Case cases[] = {{7, 0, 8, 0}, {3, 20, 8, 4}, {1, 0, 140, 4}, {2, 100, 130, 1}, {6, 0, 128, 4},
                         {4, 20, 256, 2}, {5, 100, 8, 4, 40}};
    for (const bool deep : {false, true}) {
        const World src = busy(301, 263, deep, 21);
        const BlockPlan plans[] = {shift(2, 1, 300, 262, 7, -3), swap(0, 0, 301, 263, 0, 0)};
        for (const Case &c : cases) {
            TransferSettings t = transfer_of({c.pattern, 60, c.pixelate, 100, c.split}, 77);
            t.fade_width = c.fade_width;
            if (c.step > 0) t.pixelate_step = c.step;
            for (const BlockPlan &p : plans) {
                SCOPED_TRACE(::testing::Message()
                             << (deep ? "deep, " : "8-bit, ") << "pattern " << c.pattern << " step " << t.pixelate_step
                             << " fade " << c.fade_width << " split " << c.split << (p.swap ? ", swap" : ", shift"));
                if (deep)
                    expect_same_transfer<PF_Pixel16>(src, t, p, true, 37);
                else
                    expect_same_transfer<PF_Pixel>(src, t, p, true, 37);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// A pass with the kernels of each of the given levels, on the whole frame and
// in bands of three rows (which mosaic cells straddle), against the plain
// loop's result.
template <class Run>
void expect_each_build(const std::vector<Isa> &isas, const World &src, const World &start, const World &plain,
                       std::vector<uint8_t> &mask, Run run) {
    for (const Isa isa : isas)
        for (const int32_t band : {start.height(), 3}) {
            World fast = copy_of(start);
            const Kernels k = kernels_for(isa);
            for (int32_t y = 0; y < start.height(); y += band)
                run(frame_over(src, fast, mask), k, RowRange{y, std::min(y + band, start.height())});
            ASSERT_TRUE(same_bytes(fast, plain)) << isa_name(isa) << ", bands of " << band;
        }
}

// Frames wider than one chunk of column sums (256), so cells end at a
// chunk's edge and are cut by the frame's; and frames smaller than a cell.
const std::pair<int32_t, int32_t> kMosaicSizes[] = {{301, 131}, {5, 3}, {1, 1}};

TEST(FastPaths, GlobalPixelateMatchesThePlainLoop) {
    for (const bool deep : {false, true})
        for (const int32_t cell : {2, 3, 7, 8, 100, 128})
            for (const auto &[w, h] : kMosaicSizes) {
                SCOPED_TRACE(::testing::Message()
                             << (deep ? "deep " : "8-bit ") << w << "x" << h << " cell " << cell);
                const World src = busy(w, h, deep, 11), start = busy(w, h, deep, 13);
                World plain = copy_of(start);
                std::vector<uint8_t> none;
                if (deep)
                    reference::global_pixelate<PF_Pixel16>(frame_over(src, plain, none), cell);
                else
                    reference::global_pixelate<PF_Pixel>(frame_over(src, plain, none), cell);
                // Rows streamed past the cache or stored as usual.
                for (const RowStores stores : {RowStores::Cached, RowStores::Streamed})
                    expect_each_build(runnable_isas(), src, start, plain, none,
                                      [cell, stores](const Frame &f, const Kernels &k, RowRange r) {
                                          global_pixelate(f, k, cell, stores, r);
                                      });
            }
}

const std::pair<int32_t, int32_t> kSizes[] = {{37, 29}, {1, 1}, {67, 3}};

template <class Pixel>
void expect_same_grain(const World &start, int32_t seed, int32_t luminance, int32_t chromatic) {
    World plain = copy_of(start);
    std::vector<uint8_t> none;
    reference::grain_noise<Pixel>(frame_over(start, plain, none), seed, luminance, chromatic);
    expect_each_build(runnable_isas(), start, start, plain, none, [&](const Frame &f, const Kernels &k, RowRange r) {
        grain_noise(f, k, seed, luminance, chromatic, r);
    });
}

// Deep worlds hold words above white too, so a clamp that runs when it should
// not shows.
World grain_start(int32_t w, int32_t h, bool deep) {
    World world = busy(w, h, deep, 7);
    if (deep)
        for (int32_t x = 0; x < w; x += 3) world.px16(x, h / 2) = {65535, 40000, 32769, 65535};
    return world;
}

TEST(FastPaths, GrainMatchesThePlainLoop) {
    struct Case {
        int32_t seed, luminance, chromatic;
    };
    const Case cases[] = {{0, 100, 0}, {42, 50, 50}, {9999, 0, 100}, {7, 1, 1}, {1234, 100, 100}, {5, 37, 0}, {11, 13, 99}};
    for (const bool deep : {false, true})
        for (const auto &[w, h] : kSizes)
            for (const Case &c : cases) {
                SCOPED_TRACE(::testing::Message() << (deep ? "deep " : "8-bit ") << w << "x" << h << " seed "
                                                  << c.seed << " " << c.luminance << "/" << c.chromatic);
                const World start = grain_start(w, h, deep);
                if (deep)
                    expect_same_grain<PF_Pixel16>(start, c.seed, c.luminance, c.chromatic);
                else
                    expect_same_grain<PF_Pixel>(start, c.seed, c.luminance, c.chromatic);
            }
}

template <class Pixel>
void expect_same_blend(const World &src, const World &start, int32_t opacity) {
    World plain = copy_of(start);
    std::vector<uint8_t> none;
    reference::opacity_blend<Pixel>(frame_over(src, plain, none), opacity);
    expect_each_build(runnable_isas(), src, start, plain, none,
                      [opacity](const Frame &f, const Kernels &k, RowRange r) { opacity_blend(f, k, opacity, r); });
}

TEST(FastPaths, OpacityBlendMatchesThePlainLoop) {
    for (const bool deep : {false, true})
        for (const auto &[w, h] : kSizes)
            for (int32_t opacity = 0; opacity < 100; opacity += 3) {
                SCOPED_TRACE(::testing::Message() << (deep ? "deep " : "8-bit ") << w << "x" << h << " opacity "
                                                  << opacity);
                const World src = busy(w, h, deep, 3);
                World start = busy(w, h, deep, 5);
                // Equal values on both sides, where the truncation of a sum just
                // below the integer shows (3 at 30 % is 2).
                const std::size_t bytes = deep ? 8 : 4;
                for (int32_t x = 0; x < w; x += 2)
                    std::memcpy(start.row(0) + x * bytes, src.row(0) + x * bytes, bytes);
                if (deep)
                    expect_same_blend<PF_Pixel16>(src, start, opacity);
                else
                    expect_same_blend<PF_Pixel>(src, start, opacity);
            }
}

// Every pair of 8-bit channel values, output against source, in every lane
// position (each channel of a pixel takes the pair shifted differently) and at
// every opacity; deep frames take every pair of a list of edge values (zero,
// white, the word's top) and values between. 259 and 41 pixels are not a
// whole number of any build's vectors, so the rows' ends take the plain loop.
TEST(FastPaths, OpacityBlendMatchesThePlainLoopOnEveryPair) {
    World src8 = busy(259, 256, false, 31), start8 = busy(259, 256, false, 37);
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 259; ++x) {
            const auto at = [](int32_t v, int32_t c) { return static_cast<A_u_char>((v + 85 * c) & 255); };
            start8.px8(x, y) = {at(x, 0), at(x, 1), at(x, 2), at(x, 3)};
            src8.px8(x, y) = {at(y, 0), at(y, 3), at(y, 2), at(y, 1)};
        }
    const A_u_short values[] = {0,     1,     2,     3,     99,    100,   127,   128,   255,   256,   1000,
                                4095,  4096,  9999,  16383, 16384, 16385, 20000, 24575, 30001, 32766, 32767,
                                32768, 32769, 40000, 49151, 49152, 50000, 60000, 65280, 65533, 65534, 65535};
    const int32_t n = static_cast<int32_t>(std::size(values));
    World src16 = busy(n + 8, n, true, 41), start16 = busy(n + 8, n, true, 43);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n + 8; ++x) {
            const auto at = [&](int32_t i, int32_t c) { return values[(i + 7 * c) % n]; };
            start16.px16(x, y) = {at(x, 0), at(x, 1), at(x, 2), at(x, 3)};
            src16.px16(x, y) = {at(y, 0), at(y, 3), at(y, 2), at(y, 1)};
        }
    for (int32_t opacity = 0; opacity <= 100; ++opacity) {
        SCOPED_TRACE(::testing::Message() << "opacity " << opacity);
        expect_same_blend<PF_Pixel>(src8, start8, opacity);
        expect_same_blend<PF_Pixel16>(src16, start16, opacity);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Each pair of channel values (output, source) fills a run of sixteen
// channels, four pixels with the pair in every channel, the pairs the
// quotients take alone at this percentage first (whole rows of them), so
// every such pair goes through each level's quotient runs and the others
// through their fix-up. 259 pixels a row: 64 runs, and a tail for the plain
// loop.
std::pair<World, World> pair_runs(std::vector<std::pair<uint32_t, uint32_t>> pairs, bool deep, int32_t percent) {
    const whole::OpacityWeights w(percent);
    const bool equal_exact = whole::opacity_equal_exact(percent);
    std::stable_partition(pairs.begin(), pairs.end(), [&](const std::pair<uint32_t, uint32_t> &p) {
        return whole::opacity_sum(p.first, p.second, w) % 100 != 0 || (equal_exact && p.first == p.second);
    });
    const int32_t width = 259, height = static_cast<int32_t>((pairs.size() + 63) / 64);
    World out = busy(width, height, deep, 51), src = busy(width, height, deep, 53);
    for (std::size_t i = 0; i < pairs.size(); ++i)
        for (int32_t x = 0; x < 4; ++x) {
            const auto px = static_cast<int32_t>(i % 64 * 4) + x, py = static_cast<int32_t>(i / 64);
            const auto [o, s] = pairs[i];
            if (deep) {
                const auto o16 = static_cast<A_u_short>(o), s16 = static_cast<A_u_short>(s);
                out.px16(px, py) = {o16, o16, o16, o16};
                src.px16(px, py) = {s16, s16, s16, s16};
            } else {
                const auto o8 = static_cast<A_u_char>(o), s8 = static_cast<A_u_char>(s);
                out.px8(px, py) = {o8, o8, o8, o8};
                src.px8(px, py) = {s8, s8, s8, s8};
            }
        }
    return {std::move(out), std::move(src)};
}

// Every 8-bit pair, and deep outputs every 37th word against sources whose
// sums with them are multiples of 100 (the fix-up's candidates: the output
// itself, and a step of 100 / gcd(percent, 100) either side, twice) and a
// few scattered ones, at every percentage.
TEST(FastPaths, OpacityBlendQuotientRunsMatchThePlainLoop) {
    std::vector<std::pair<uint32_t, uint32_t>> eight;
    for (uint32_t o = 0; o < 256; ++o)
        for (uint32_t s = 0; s < 256; ++s) eight.emplace_back(o, s);
    for (int32_t percent = 0; percent <= 100; ++percent) {
        SCOPED_TRACE(::testing::Message() << "opacity " << percent);
        const auto [out8, src8] = pair_runs(eight, false, percent);
        expect_same_blend<PF_Pixel>(src8, out8, percent);
        const auto step = static_cast<int64_t>(100 / std::gcd(percent, 100));
        std::vector<std::pair<uint32_t, uint32_t>> deep;
        uint32_t h = static_cast<uint32_t>(percent) * 0x9E3779B1u;
        for (uint32_t o = 0; o < 65536; o += 37)
            for (const int64_t j : {-2, -1, 0, 1, 2, 1000}) {
                h = h * 0x2C1B3C6Du + 1;
                const int64_t s = j == 1000 ? h >> 16 : o + j * step;
                if (s >= 0 && s <= 65535) deep.emplace_back(o, static_cast<uint32_t>(s));
            }
        deep.emplace_back(65535, 65535);
        const auto [out16, src16] = pair_runs(deep, true, percent);
        expect_same_blend<PF_Pixel16>(src16, out16, percent);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// With nothing drawn before them, grain and opacity read the source in place
// of a copy of it: the same bytes as the copy and then the pass, padding left
// alone, in each build, whole and in bands.
TEST(FastPaths, PassesReadingTheSourceMatchACopyFirst) {
    struct Case {
        const char *name;
        void (*after_copy)(const Frame &, const Kernels &, RowRange);
        void (*from_source)(const Frame &, const Kernels &, RowRange);
    };
    const Case cases[] = {
        {"grain", [](const Frame &f, const Kernels &k, RowRange r) { grain_noise(f, k, 42, 60, 30, r); },
         [](const Frame &f, const Kernels &k, RowRange r) { grain_noise_from_source(f, k, 42, 60, 30, r); }},
        {"luminance grain", [](const Frame &f, const Kernels &k, RowRange r) { grain_noise(f, k, 3, 100, 0, r); },
         [](const Frame &f, const Kernels &k, RowRange r) { grain_noise_from_source(f, k, 3, 100, 0, r); }},
        {"no grain", [](const Frame &f, const Kernels &k, RowRange r) { grain_noise(f, k, 3, 0, 0, r); },
         [](const Frame &f, const Kernels &k, RowRange r) { grain_noise_from_source(f, k, 3, 0, 0, r); }},
        {"opacity 30", [](const Frame &f, const Kernels &k, RowRange r) { opacity_blend(f, k, 30, r); },
         [](const Frame &f, const Kernels &k, RowRange r) { opacity_blend_from_source(f, k, 30, r); }},
        {"opacity 50", [](const Frame &f, const Kernels &k, RowRange r) { opacity_blend(f, k, 50, r); },
         [](const Frame &f, const Kernels &k, RowRange r) { opacity_blend_from_source(f, k, 50, r); }},
    };
    for (const bool deep : {false, true})
        for (const auto &[w, h] : kSizes)
            for (const Case &c : cases) {
                SCOPED_TRACE(::testing::Message() << (deep ? "deep " : "8-bit ") << w << "x" << h << " " << c.name);
                const World src = grain_start(w, h, deep), start = busy(w, h, deep, 47);
                World plain = copy_of(start);
                for (int32_t y = 0; y < h; ++y)
                    std::memcpy(plain.row(y), src.row(y), static_cast<std::size_t>(w) * (deep ? 8 : 4));
                std::vector<uint8_t> none;
                c.after_copy(frame_over(src, plain, none), kernels_for(Isa::Baseline), {0, h});
                expect_each_build(runnable_isas(), src, start, plain, none, c.from_source);
            }
}

// Only a mask byte of exactly 1 keeps its pixel.
TEST(FastPaths, CorruptOnlyMatchesThePlainLoop) {
    for (const bool deep : {false, true})
        for (const auto &[w, h] : kSizes) {
            SCOPED_TRACE(::testing::Message() << (deep ? "deep " : "8-bit ") << w << "x" << h);
            const World start = busy(w, h, deep, 17);
            std::vector<uint8_t> mask(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
            for (std::size_t i = 0; i < mask.size(); ++i)
                mask[i] = static_cast<uint8_t>(i * 37 % 7 < 3 ? 1 : i % 3 * 127);
            World plain = copy_of(start);
            if (deep)
                reference::corrupt_only<PF_Pixel16>(frame_over(start, plain, mask));
            else
                reference::corrupt_only<PF_Pixel>(frame_over(start, plain, mask));
            // One build: the loop is plain code the compiler vectorises for the baseline.
            expect_each_build({Isa::Baseline}, start, start, plain, mask, [](const Frame &f, const Kernels &, RowRange r) {
                apply_output_mode(f, params::kCorruptOnly, r);
            });
        }
}

// SPLINTRA_ISA caps the level; a setting the render cannot follow leaves the
// machine's level and names itself.
TEST(FastPaths, IsaSettingCapsTheLevel) {
    struct Case {
        const char *setting;
        Isa machine, level;
        const char *problem;
    };
    const Case cases[] = {
#if defined(__wasm_simd128__)
        {nullptr, Isa::Simd128, Isa::Simd128, ""},
        {"", Isa::Simd128, Isa::Simd128, ""},
        {"baseline", Isa::Simd128, Isa::Baseline, ""},
        {"simd128", Isa::Simd128, Isa::Simd128, ""},
        {"simd128", Isa::Baseline, Isa::Baseline, "SPLINTRA_ISA=simd128: this processor runs at most baseline"},
        {"avx2", Isa::Simd128, Isa::Simd128, "SPLINTRA_ISA=avx2: not one of baseline, simd128"},
#else
        {nullptr, Isa::Avx512, Isa::Avx512, ""},
        {"", Isa::Avx2, Isa::Avx2, ""},
        {"baseline", Isa::Avx512, Isa::Baseline, ""},
        {"avx2", Isa::Avx512, Isa::Avx2, ""},
        {"avx512", Isa::Avx512, Isa::Avx512, ""},
        {"avx2", Isa::Avx2, Isa::Avx2, ""},
        {"avx512", Isa::Avx2, Isa::Avx2, "SPLINTRA_ISA=avx512: this processor runs at most avx2"},
        {"avx2", Isa::Baseline, Isa::Baseline, "SPLINTRA_ISA=avx2: this processor runs at most baseline"},
        {"AVX2", Isa::Avx512, Isa::Avx512, "SPLINTRA_ISA=AVX2: not one of baseline, avx2, avx512"},
        {"sse4", Isa::Avx2, Isa::Avx2, "SPLINTRA_ISA=sse4: not one of baseline, avx2, avx512"},
        {"simd128", Isa::Avx512, Isa::Avx512, "SPLINTRA_ISA=simd128: not one of baseline, avx2, avx512"},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.setting ? c.setting : "(unset)") << " on " << isa_name(c.machine));
        EXPECT_EQ(isa_capped(c.setting, c.machine), c.level);
        EXPECT_EQ(isa_problem(c.setting, c.machine), c.problem);
    }
}

// On a processor emulated without some vector units (scripts/test-levels.sh
// names the level its model should get), the level chosen by the render
// itself.
TEST(FastPaths, MachineLevelIsTheOneExpected) {
    const char *expected = std::getenv("SPLINTRA_EXPECT_ISA");
    if (expected == nullptr) GTEST_SKIP() << "SPLINTRA_EXPECT_ISA names no level";
    EXPECT_STREQ(isa_name(machine_isa()), expected);
    EXPECT_STREQ(isa_name(render_isa()), expected);
}

// The tests run the levels SPLINTRA_ISA allows, so one this machine cannot
// follow is refused here rather than silently testing another.
TEST(FastPaths, IsaSettingIsALevelThisMachineRuns) { EXPECT_EQ(isa_setting_problem(), ""); }

}  // namespace
