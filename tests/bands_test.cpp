// A frame rendered in row bands, spread over the host's threads or run one
// after another, must give the bytes of the one-band render for every split
// and every thread count; and the iteration suite is released on every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "entry/suite_handler.h"
#include "host/headless_host.h"
#include "host/thread_pool.h"
#include "params/param_table.h"
#include "render/block_select.h"
#include "render/divisor.h"
#include "render/render.h"
#include "tests/render_support.h"
#include "tests/test_support.h"

namespace {

using namespace splintra;
using splintra::host::HostServices;
using splintra::host::World;

namespace st = splintra::testing;

using Values = std::vector<std::pair<int, A_long>>;

// The parameter records of a render: the table's defaults, then values.
struct Params {
    std::vector<PF_ParamDef> defs = std::vector<PF_ParamDef>(params::kParamCount);
    std::vector<PF_ParamDef *> list;

    Params(const World &src, const Values &values) {
        for (int i = 0; i < params::kParamCount; ++i) set(i, params::kTable[i].dephault);
        for (const auto &[index, v] : values) set(index, v);
        defs[0].u.ld = src.def();
        for (PF_ParamDef &d : defs) list.push_back(&d);
    }
    void set(int i, A_long v) {
        PF_ParamDef &d = defs[static_cast<std::size_t>(i)];
        switch (params::kTable[i].kind) {
            case params::Kind::Slider:
                d.u.sd.value = v;
                break;
            case params::Kind::Checkbox:
                d.u.bd.value = v;
                break;
            case params::Kind::Popup:
                d.u.pd.value = v;
                break;
            default:
                break;
        }
    }
};

// A host playing one way of running the bands: N threads, or refusing.
struct Host {
    int threads;  // 0: the suite is refused
    std::string name() const { return threads == 0 ? "refused" : std::to_string(threads) + " threads"; }
};
const Host kHosts[] = {{1}, {2}, {3}, {8}, {0}};

// One set of services per way of running, so its pool serves every render.
HostServices &services_for(const Host &host) {
    static std::map<int, HostServices> made;
    const auto [it, fresh] = made.try_emplace(host.threads);
    if (fresh) {
        it->second.iterate_threads = std::max(host.threads, 1);
        it->second.refuse_iterate_suite = host.threads == 0;
    }
    return it->second;
}

// The core's render as the plug-in runs it, the suite acquired through the
// basic suite; the suite must be released by the time it returns.
PF_Err render_core(const World &src, World &dst, const Values &values, const Host &host,
                   std::span<const RowRange> bands, MaskAllocator make_mask = allocate_mask) {
    HostServices &services = services_for(host);
    const int calls = services.iterate_calls();
    Params p(src, values);
    const PF_InData in = services.in_data();
    const PF_Err err = services.serve([&] {
        SuiteHandler suites(in.pica_basicP);
        return render(&in, p.list.data(), &dst.def(),
                      {.iterate = suites.iterate(), .make_mask = make_mask, .bands = bands});
    });
    EXPECT_EQ(services.outstanding_suites(), 0);
    if (host.threads == 0) {
        EXPECT_EQ(services.iterate_calls(), calls);
    } else if (bands.size() > 1) {
        EXPECT_GT(services.iterate_calls(), calls);
    }
    return err;
}

// Mask memory as a reused heap block might hold it: the render must not
// count on it being zero.
std::unique_ptr<uint8_t[]> dirty_mask(std::size_t bytes) {
    std::unique_ptr<uint8_t[]> mask = allocate_mask(bytes);
    for (std::size_t i = 0; mask && i < bytes; ++i) mask[i] = static_cast<uint8_t>(i % 3);
    return mask;
}

World render_in(const World &src, const Values &values, const Host &host, std::span<const RowRange> bands) {
    World dst(src.width(), src.height(), src.deep(), src.rowbytes());
    EXPECT_EQ(render_core(src, dst, values, host, bands, dirty_mask), PF_Err_NONE);
    return dst;
}

std::vector<RowRange> even_bands(int32_t height, int32_t rows) {
    std::vector<RowRange> out;
    for (int32_t y = 0; y < height; y += rows) out.push_back({y, std::min(y + rows, height)});
    return out;
}

// Bands of 0 to 9 rows, empty ones included.
std::vector<RowRange> random_bands(int32_t height, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<RowRange> out;
    for (int32_t y = 0; y < height;) {
        const int32_t end = std::min(height, y + static_cast<int32_t>(gen() % 10));
        out.push_back({y, end});
        y = end;
    }
    return out;
}

constexpr int32_t kW = 61, kH = 47;

struct Feature {
    const char *name;
    Values values;
};

using namespace params;
const Feature kFeatures[] = {
    {"defaults", {}},
    // Cells jittered by up to a whole block overlap each other across band
    // borders; the later cell must win whichever band draws it.
    {"jitter overlaps",
     {{kCorruptAmount, 100}, {kBlockSize, 9}, {kBlockJitter, 100}, {kBlockShape, kMixed}, {kDisplacementY, 30}}},
    {"feathered gating and freeze",
     {{kCorruptAmount, 90}, {kBlockSize, 6}, {kBlockJitter, 60}, {kThreshold, 45}, {kFeather, 40},
      {kFreezeEnable, 1}, {kFreezeStrength, 70}, {kMotionThreshold, 10}, {kFreezeMode, kFreezeMoving}}},
    {"patterns, split, decay, pixelate",
     {{kCorruptAmount, 80}, {kBlockSize, 11}, {kFillPattern, kScatter}, {kFillDensity, 60}, {kPixelateBlocks, 50},
      {kEdgeDecay, 90}, {kRgbSplitEnable, 1}, {kRedOffsetX, 7}, {kGreenOffsetY, -5}, {kBlueOffsetY, 9}}},
    {"swap cells, diamond",
     {{kCorruptAmount, 100}, {kBlockSize, 13}, {kBlockJitter, 30}, {kFillPattern, kDiamond}, {kEdgeDecay, 50}}},
    {"even selection",
     {{kBlockSelection, kEven}, {kCorruptAmount, 60}, {kBlockSize, 5}, {kBlockJitter, 80}, {kBlockShape, kMixed},
      {kDisplacementY, 20}}},
    // Mosaic cells of 5 and 13 rows straddle the borders of most bands.
    {"mosaic, grain, opacity",
     {{kGlobalPixelate, 1}, {kGlobalPixSize, 5}, {kNoiseEnable, 1}, {kChromaticNoise, 40}, {kOpacity, 70}}},
    {"mosaic without blocks", {{kCorruptionEnable, 0}, {kGlobalPixelate, 1}, {kGlobalPixSize, 13}}},
    {"corrupt only",
     {{kCorruptAmount, 70}, {kBlockJitter, 50}, {kNoiseEnable, 1}, {kOpacity, 40}, {kOutputMode, kCorruptOnly}}},
    {"show mask over everything",
     {{kCorruptAmount, 70}, {kBlockSize, 7}, {kBlockJitter, 50}, {kFillPattern, kCheckerboard}, {kGlobalPixelate, 1},
      {kNoiseEnable, 1}, {kOpacity, 30}, {kOutputMode, kShowMask}}},
};

TEST(BandThreads, AnySplitOnAnyThreadsGivesTheOneBandBytes) {
    const std::vector<std::pair<std::string, std::vector<RowRange>>> splits = {
        {"bands of 1", even_bands(kH, 1)},       {"bands of 2", even_bands(kH, 2)},
        {"bands of 7", even_bands(kH, 7)},       {"one band", even_bands(kH, kH)},
        {"random", random_bands(kH, 1)},         {"random again", random_bands(kH, 2)},
    };
    const RowRange whole[] = {{0, kH}};
    for (const bool deep : {false, true}) {
        const World src = st::busy_world(kW, kH, deep, deep ? 24 : 12);
        for (const Feature &feature : kFeatures) {
            SCOPED_TRACE(std::string(feature.name) + (deep ? ", deep" : ", 8-bit"));
            const World expected = render_in(src, feature.values, kHosts[0], whole);
            for (const auto &[split_name, bands] : splits)
                for (const Host &host : kHosts) {
                    SCOPED_TRACE(split_name + ", " + host.name());
                    // Padding bytes included: no band writes past its rows' pixels.
                    const World got = render_in(src, feature.values, host, bands);
                    ASSERT_TRUE(std::equal(got.bytes(), got.bytes() + got.size_bytes(), expected.bytes()));
                }
        }
    }
}

// Through the plug-in file, with its own cache-sized bands: a frame of
// several bands gives the one-band bytes on any host, and the suite is
// released after each frame.
TEST(BandThreads, PluginBandsOnTheHostsThreads) {
    // Block size 8: cells enough for more than one chunk of decisions. The
    // mosaic keeps its default size, 8.
    const Values busy = {{kCorruptAmount, 80}, {kBlockSize, 8}, {kBlockJitter, 70}, {kGlobalPixelate, 1},
                         {kNoiseEnable, 1},    {kOpacity, 60},  {kOutputMode, kCorruptOnly}};
    auto fx = st::load_effect();
    for (const auto &[index, v] : busy) fx->set(index, v);
    constexpr int32_t kWide = 613, kTall = 601;
    const RowRange whole[] = {{0, kTall}};
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "8-bit");
        const World src = st::busy_world(kWide, kTall, deep, 8);
        ASSERT_GT(kTall, 2 * band_height(kWide, deep ? splintra::PixelDepth::Deep : splintra::PixelDepth::Eight, 8, 8));
        const World expected = render_in(src, busy, kHosts[0], whole);
        for (const Host &host : kHosts) {
            SCOPED_TRACE(host.name());
            HostServices &services = fx->services();
            services.iterate_threads = std::max(host.threads, 1);
            services.refuse_iterate_suite = host.threads == 0;
            const int calls = services.iterate_calls();
            World dst(src.width(), src.height(), deep, src.rowbytes());
            ASSERT_EQ(fx->render(src, dst), PF_Err_NONE);
            EXPECT_EQ(dst.pixels(), expected.pixels());
            EXPECT_EQ(services.outstanding_suites(), 0);
            // The cell decisions and the bands.
            EXPECT_EQ(services.iterate_calls() - calls, host.threads > 0 ? 2 : 0);
        }
    }
}

// "Show Mask" skips the passes it replaces: the view is that of the block
// pass's mask alone, whatever else is on and whatever the mask memory held.
TEST(BandThreads, ShowMaskIsTheViewOfTheBlockPassMask) {
    const Feature &feature = kFeatures[std::size(kFeatures) - 1];
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep" : "8-bit");
        const World src = st::busy_world(kW, kH, deep, 8);
        const World got = render_in(src, feature.values, kHosts[3], even_bands(kH, 3));

        World scratch = st::copy_of(src);
        std::vector<uint8_t> mask;
        Params p(src, feature.values);
        ASSERT_EQ(block_pass(st::frame_of(src, scratch, &mask), st::render_kernels(), take_snapshot(p.list.data()), 42),
                  PF_Err_NONE);
        const int32_t white = deep ? 32767 : 255;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                const int32_t v = mask[static_cast<std::size_t>(y * kW + x)] == 1 ? white : 0;
                ASSERT_EQ(st::get(got, x, y), (st::Px{white, v, v, v})) << x << ", " << y;
            }
    }
}

// A mask that cannot be made fails the frame before any band runs, and the
// suite acquired for it is still released.
TEST(BandThreads, MaskFailureIsReportedAndTheSuiteReleased) {
    const auto failing = [](std::size_t) { return std::unique_ptr<uint8_t[]>(); };
    const World src = st::busy_world(kW, kH, false, 0);
    for (const Host &host : kHosts) {
        SCOPED_TRACE(host.name());
        World dst(kW, kH, false);
        const auto bands = even_bands(kH, 5);
        HostServices &services = services_for(host);
        const int calls = services.iterate_calls();
        Params p(src, {{kOutputMode, kShowMask}});
        const PF_InData in = services.in_data();
        const PF_Err err = services.serve([&] {
            SuiteHandler suites(in.pica_basicP);
            return render(&in, p.list.data(), &dst.def(),
                          {.iterate = suites.iterate(), .make_mask = failing, .bands = bands});
        });
        EXPECT_EQ(err, PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(services.outstanding_suites(), 0);
        EXPECT_EQ(services.iterate_calls(), calls);
        EXPECT_EQ(dst.pixels(), World(kW, kH, false).pixels());
    }
}

// An error the host's iteration service returns is the frame's result.
TEST(BandThreads, TheHostsIterationErrorIsTheRendersResult) {
    auto fx = st::load_effect();
    const World src = st::busy_world(613, 601, false, 0);
    World dst(613, 601, false);
    fx->services().iterate_threads = 3;
    fx->services().iterate_error = PF_Err_OUT_OF_MEMORY;
    EXPECT_EQ(fx->render(src, dst), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(fx->services().outstanding_suites(), 0);
}

// The host's pool: every iteration once, on any number of threads; after a
// failure the error of the lowest failing iteration.
TEST(ThreadPoolThreads, EveryIterationOnceAndTheLowestFailure) {
    struct Job {
        std::vector<std::atomic<int>> runs = std::vector<std::atomic<int>>(500);
        A_long fail_from;
    };
    const auto iteration = [](void *refcon, A_long, A_long i, A_long) -> PF_Err {
        Job &job = *static_cast<Job *>(refcon);
        job.runs[static_cast<std::size_t>(i)].fetch_add(1);
        return i >= job.fail_from ? 1000 + i : PF_Err_NONE;
    };
    for (const int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        host::ThreadPool pool(threads);
        for (const A_long fail_from : {A_long{500}, A_long{137}, A_long{0}}) {
            Job job;
            job.fail_from = fail_from;
            EXPECT_EQ(pool.run(500, &job, iteration), fail_from < 500 ? 1000 + fail_from : PF_Err_NONE);
            // Up to the first failure every iteration ran; none ran twice.
            for (A_long i = 0; i < 500; ++i) {
                const int runs = job.runs[static_cast<std::size_t>(i)].load();
                ASSERT_EQ(runs, i <= fail_from ? 1 : std::min(runs, 1)) << i;
            }
        }
        EXPECT_EQ(pool.run(0, nullptr, iteration), PF_Err_NONE);
    }
}

// The frame's reciprocals give the remainders of plain division.
TEST(Divisor, RemaindersMatchDivision) {
    std::mt19937 gen(7);
    for (const uint32_t d : {1u, 2u, 3u, 7u, 100u, 201u, 2001u, 65536u, 65537u, 0x7FFFFFFFu, 0x80000000u,
                             0xFFFFFFFEu, 0xFFFFFFFFu}) {
        const Divisor by(d);
        for (const uint32_t a : {0u, 1u, d - 1, d, d + 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
            ASSERT_EQ(by.remainder(a), a % d) << a << " mod " << d;
        for (int i = 0; i < 20000; ++i) {
            const uint32_t a = gen();
            ASSERT_EQ(by.remainder(a), a % d) << a << " mod " << d;
        }
    }
}

}  // namespace
