// The render's frame set-up: frame seed, depth, pass switches, the
// pass-through copy, and the worlds and allocations it refuses.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "params/param_table.h"
#include "render/frame_setup.h"
#include "render/render.h"
#include "render/snapshot.h"
#include "tests/test_support.h"

using splintra::host::World;
namespace params = splintra::params;

namespace {

// Starts from a value-initialised Snapshot and sets only what must not be left at zero here:
// opacity 100 and the normal output mode ask for no final blend or mode pass, and manual mode with
// seed 42 gives a seed that is easy to recognise.
splintra::Snapshot defaults() {
    splintra::Snapshot s{};
    s.seed_mode = params::kManual;
    s.seed = 42;
    s.opacity = 100;
    s.output_mode = params::kNormal;
    return s;
}

}  // namespace

// The table pins two steps. The index is the time divided by the step, or the time's low 16 bits
// when the step is not positive. The automatic seed is that index times 1000003 in 32-bit unsigned
// arithmetic, then the remainder by 9999. Index 98 gives 98 x 103 = 10094, so 95, because 1000003
// leaves 103.
TEST(FrameSeed, FromTimeAndMode) {
    struct Case {
        A_long current_time, time_step;
        int32_t seed_mode;
        int32_t frame_index, frame_seed;
    };
    const Case cases[] = {
        {0, 1, params::kAutoFrame, 0, 0},
        {1, 1, params::kAutoFrame, 1, 103},
        {2, 1, params::kAutoFrame, 2, 206},
        {97, 1, params::kAutoFrame, 97, 9991},
        {98, 1, params::kAutoFrame, 98, 95},
        {4295, 1, params::kAutoFrame, 4295, 5593},  // the product wraps to 45589
        {-1, 1, params::kAutoFrame, -1, 6732},
        {2002, 1001, params::kAutoFrame, 2, 206},
        {-500, 1001, params::kAutoFrame, 0, 0},    // truncation toward zero
        {70000, 0, params::kAutoFrame, 4464, 3002},  // no time step: low 16 bits
        {-1, 0, params::kAutoFrame, 65535, static_cast<int32_t>((65535u * 1000003u) % 9999u)},
        {INT_MIN, -5, params::kAutoFrame, 0, 0},
        {123456, 7, params::kManual, 17636, 42},   // "Manual" ignores the time
    };
    for (const Case &c : cases) {
        // The snapshot starts in manual mode with seed 42, so the last case must return 42
        // although its index is 123456 / 7 = 17636. The index takes no snapshot and is checked in
        // both modes.
        splintra::Snapshot s = defaults();
        s.seed_mode = c.seed_mode;
        EXPECT_EQ(splintra::frame_index(c.current_time, c.time_step), c.frame_index) << c.current_time;
        EXPECT_EQ(splintra::frame_seed(s, c.current_time, c.time_step), c.frame_seed) << c.current_time;
    }
}

// Depth comes from the whole-number quotient of row bytes by width, and 8 or more means deep. 799
// / 100 gives 7 and stays 8-bit, while 800 / 100 gives 8. A negative row size counts as not deep.
TEST(Depth, DecidedByRowBytesPerPixel) {
    struct Case {
        A_long rowbytes, width;
        bool deep;
    };
    for (const Case c : {Case{400, 100, false}, Case{799, 100, false}, Case{800, 100, true},
                         Case{16, 2, true}, Case{12, 2, false}, Case{-800, 100, false}})
        EXPECT_EQ(splintra::is_deep(c.rowbytes, c.width), c.deep) << c.rowbytes << "/" << c.width;
}

TEST(PassSwitches, EachPassRunsOnlyUnderItsCondition) {
    using splintra::Snapshot;
    // The change is a plain function pointer, which the lambdas below convert to because they
    // capture nothing. The expected switches are filled by position, so reordering the fields of
    // PassSwitches would silently change what each row means.
    struct Case {
        const char *what;
        void (*change)(Snapshot &);
        splintra::PassSwitches expected;
    };
    const Case cases[] = {
        {"all off", [](Snapshot &) {}, {false, false, false, false, false}},
        {"global pixelate", [](Snapshot &s) { s.global_pixelate = true; }, {true, false, false, false, false}},
        {"corruption", [](Snapshot &s) { s.corruption = true; }, {false, true, false, false, false}},
        {"noise with both amounts 0", [](Snapshot &s) { s.noise = true; }, {false, false, false, false, false}},
        {"noise luminance", [](Snapshot &s) { s.noise = true; s.luminance_noise = 1; }, {false, false, true, false, false}},
        {"noise chromatic", [](Snapshot &s) { s.noise = true; s.chromatic_noise = 1; }, {false, false, true, false, false}},
        {"amounts without noise", [](Snapshot &s) { s.luminance_noise = s.chromatic_noise = 50; }, {false, false, false, false, false}},
        {"opacity 99", [](Snapshot &s) { s.opacity = 99; }, {false, false, false, true, false}},
        {"show mask", [](Snapshot &s) { s.output_mode = params::kShowMask; }, {false, false, false, false, true}},
        {"unknown output mode", [](Snapshot &s) { s.output_mode = 9; }, {false, false, false, false, true}},
    };
    for (const Case &c : cases) {
        // A fresh snapshot per case keeps one row's change from leaking into the next, so each row
        // states its whole difference from the defaults.
        Snapshot s = defaults();
        c.change(s);
        const splintra::PassSwitches got = splintra::pass_switches(s);
        // The fields are compared one at a time so that a failure names the switch as well as the
        // case.
        EXPECT_EQ(got.global_pixelate, c.expected.global_pixelate) << c.what;
        EXPECT_EQ(got.block_pass, c.expected.block_pass) << c.what;
        EXPECT_EQ(got.grain_noise, c.expected.grain_noise) << c.what;
        EXPECT_EQ(got.opacity_blend, c.expected.opacity_blend) << c.what;
        EXPECT_EQ(got.output_mode, c.expected.output_mode) << c.what;
    }
}

// Values just past a limit and at the ends of the integer range must land on the nearest limit:
// -201 becomes -200 and 10000 becomes 9999. A checkbox counts as on for a nonzero value, even -3.
TEST(Snapshot, SlidersAreClampedToTheirValidRanges) {
    // The definitions are value-initialised, and the pointer array refers to the vector's own
    // elements, so the vector must not grow once the pointers are taken.
    std::vector<PF_ParamDef> defs(params::kParamCount);
    std::vector<PF_ParamDef *> ptrs;
    for (auto &d : defs) ptrs.push_back(&d);
    defs[params::kBlockSize].u.sd.value = INT_MIN;
    defs[params::kDisplacementX].u.sd.value = INT_MAX;
    defs[params::kRedOffsetY].u.sd.value = -201;
    defs[params::kSeed].u.sd.value = 10000;
    defs[params::kNoiseEnable].u.bd.value = -3;
    defs[params::kFillPattern].u.pd.value = 99;
    const splintra::Snapshot s = splintra::take_snapshot(ptrs.data());
    EXPECT_EQ(s.block_size, 2);
    EXPECT_EQ(s.displacement_x, 1000);
    EXPECT_EQ(s.split[0].y, -200);
    EXPECT_EQ(s.seed, 9999);
    EXPECT_TRUE(s.noise);
    EXPECT_EQ(s.fill_pattern, 99);  // popups are left as sent
    // Nothing above sets this parameter, so its raw 0 is raised to the lower limit of 1. A zeroed
    // parameter block therefore still gives a usable aspect.
    EXPECT_EQ(s.block_aspect, 1);
}

namespace {

// Renders with every pass off, so only the frame set-up acts.
struct SetupThroughHost : ::testing::Test {
    // GoogleTest builds a new fixture object for each test, so settings changed in one test do not
    // reach another.
    std::unique_ptr<splintra::host::Effect> fx = splintra::testing::load_effect();
    void SetUp() override { fx->set("Corruption/Enable", "off"); }
};

}  // namespace

TEST_F(SetupThroughHost, PassThroughCopiesWPixelsPerRowAndNothingElse) {
    for (bool deep : {false, true}) {
        // With w = 5 the 8-bit rows are 32 and 34 bytes and the deep rows 52 and 54. Dividing by 5
        // gives 6 and 10, on the right sides of the limit of 8. The two row sizes differ, so a
        // single block copy of the whole buffer would misplace every row after the first.
        const int32_t w = 5, h = 3, bpp = deep ? 8 : 4;
        // Padding stays below one pixel per column, so the rows still read as their depth.
        World src(w, h, deep, w * bpp + 12), dst(w, h, deep, w * bpp + 14);
        // This must come before the fill, since it overwrites the pixels too. Afterwards 0x11
        // remains in the padding, which tells copied source padding apart from the 0xEE in the
        // output.
        std::memset(src.bytes(), 0x11, src.size_bytes());  // source padding must not travel
        splintra::testing::fill_busy(src);
        std::memset(dst.bytes(), 0xEE, dst.size_bytes());
        ASSERT_EQ(fx->render(src, dst), PF_Err_NONE);
        EXPECT_EQ(dst.pixels(), src.pixels());
        // Starts at the first byte after the last pixel, byte 20 of a 34-byte row for 8-bit, and
        // runs to the end of the row.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t i = w * bpp; i < dst.rowbytes(); ++i)
                ASSERT_EQ(dst.row(y)[i], std::byte{0xEE}) << "deep " << deep << " row " << y << " byte " << i;
    }
}

// An empty frame is a success with nothing to do, not an error. Show Mask is selected so that the
// early exit is also tested when an output mode is asked for.
TEST_F(SetupThroughHost, EmptyFramesRenderNothing) {
    for (auto [w, h] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{0, 0}}) {
        fx->set("Output Mode", "Show Mask");
        World src(4, 4, false), dst(4, 4, false);
        splintra::testing::fill_busy(src);
        std::memset(dst.bytes(), 0xEE, dst.size_bytes());
        // Only the header is changed; the buffer was made for 4x4 pixels, so a stray write would
        // land in real memory and show up as a byte other than 0xEE.
        dst.def().width = w;
        dst.def().height = h;
        EXPECT_EQ(fx->render(src, dst), PF_Err_NONE) << w << "x" << h;
        for (std::size_t i = 0; i < dst.size_bytes(); ++i) ASSERT_EQ(dst.bytes()[i], std::byte{0xEE});
    }
}

// Each case damages one otherwise valid pair of worlds. The refusal has to come before the first
// write, because the output must still hold 0xEE throughout.
TEST_F(SetupThroughHost, UnusableWorldsAreRefusedUntouched) {
    struct Case {
        const char *what;
        void (*spoil)(PF_LayerDef &src, PF_LayerDef &dst);
    };
    const Case cases[] = {
        {"negative width", [](PF_LayerDef &, PF_LayerDef &d) { d.width = -1; }},
        {"negative height", [](PF_LayerDef &, PF_LayerDef &d) { d.height = -2; }},
        {"null output data", [](PF_LayerDef &, PF_LayerDef &d) { d.data = nullptr; }},
        {"null source data", [](PF_LayerDef &s, PF_LayerDef &) { s.data = nullptr; }},
        {"output rows too short", [](PF_LayerDef &, PF_LayerDef &d) { d.rowbytes = 4 * 6 - 1; }},
        {"source rows too short", [](PF_LayerDef &s, PF_LayerDef &) { s.rowbytes = 4 * 6 - 1; }},
        {"source negative row bytes", [](PF_LayerDef &s, PF_LayerDef &) { s.rowbytes = -24; }},
        {"source too narrow", [](PF_LayerDef &s, PF_LayerDef &) { s.width = 5; }},
        {"source too short", [](PF_LayerDef &s, PF_LayerDef &) { s.height = 3; }},
        // Deep output (8 bytes per pixel) over a source with 8-bit rows.
        {"source rows too short for deep", [](PF_LayerDef &s, PF_LayerDef &d) { d.rowbytes = 48; s.rowbytes = 40; }},
        {"deep rows on an odd address", [](PF_LayerDef &, PF_LayerDef &d) { d.rowbytes = 49; }},
    };
    for (const Case &c : cases) {
        // The worlds are made with 64-byte rows but described below as having 24, the exact size
        // of six 8-bit pixels. The spare room lets cases claim 48 or 49 bytes per row and still
        // stay inside the allocation, and 24 / 6 = 4 keeps the starting point 8-bit.
        World src(6, 4, false, 64), dst(6, 4, false, 64);
        splintra::testing::fill_busy(src);
        std::byte *const memory = dst.bytes();  // kept, as a case may null the world's pointer
        std::memset(memory, 0xEE, dst.size_bytes());
        PF_LayerDef &s = const_cast<PF_LayerDef &>(src.def());
        dst.def().rowbytes = 24;
        s.rowbytes = 24;
        c.spoil(s, dst.def());
        EXPECT_EQ(fx->render(src, dst), PF_Err_BAD_CALLBACK_PARAM) << c.what;
        for (std::size_t i = 0; i < dst.size_bytes(); ++i) ASSERT_EQ(memory[i], std::byte{0xEE}) << c.what;
    }
}

TEST_F(SetupThroughHost, RowsPastTwoGigabytesAreAddressedExactly) {
    // One deep pixel per row with 2^28 row bytes: row 8 starts at byte 2^31.
    const int32_t rowbytes = 1 << 28, h = 10;
    World src(1, h, true, rowbytes), dst(1, h, true, rowbytes);
    // The row number goes into red, the second field, so a row read from or written to a wrong
    // address brings back another number. Rows 8 and 9 are the ones whose offsets no longer fit a
    // signed 32-bit integer.
    for (int32_t y = 0; y < h; ++y) src.px16(0, y) = {1, static_cast<A_u_short>(y), 2, 3};
    ASSERT_EQ(fx->render(src, dst), PF_Err_NONE);
    for (int32_t y = 0; y < h; ++y) EXPECT_EQ(dst.px16(0, y).red, y);
}

TEST(RenderMask, MadeOnlyForOutputModesAndItsFailureIsReported) {
    // These are static because a member function of a local class cannot use the enclosing
    // function's automatic variables.
    static int calls;
    static std::size_t asked;
    struct Allocators {
        static std::unique_ptr<uint8_t[]> counting(std::size_t n) {
            ++calls;
            asked = n;
            return splintra::allocate_mask(n);
        }
        static std::unique_ptr<uint8_t[]> failing(std::size_t) { return nullptr; }
    };
    std::vector<PF_ParamDef> defs(params::kParamCount);
    std::vector<PF_ParamDef *> ptrs;
    for (auto &d : defs) ptrs.push_back(&d);
    defs[params::kOpacity].u.sd.value = 100;
    defs[params::kSeedMode].u.pd.value = params::kManual;
    World src(7, 3, false), dst(7, 3, false);
    splintra::testing::fill_busy(src);
    // Parameter 0 carries the input layer. This copies the description, not the pixels, so src
    // must outlive the render calls.
    defs[0].u.ld = src.def();
    PF_InData in{};

    for (A_long mode : {params::kNormal, params::kShowMask, params::kCorruptOnly}) {
        calls = 0;
        defs[params::kOutputMode].u.pd.value = mode;
        EXPECT_EQ(splintra::render(&in, ptrs.data(), &dst.def(), {.make_mask = &Allocators::counting}), PF_Err_NONE);
        EXPECT_EQ(calls, mode == params::kNormal ? 0 : 1) << mode;
        // The size is checked only after a call, since otherwise it would be left over from an
        // earlier mode. 7 x 3 = 21 means one byte per pixel.
        if (calls) {
            EXPECT_EQ(asked, 21u);
        }
    }

    // The output is refilled after the successful renders above. It must stay unchanged when the
    // allocator returns null, so the mask has to be obtained before any output is written.
    std::memset(dst.bytes(), 0xEE, dst.size_bytes());
    defs[params::kOutputMode].u.pd.value = params::kShowMask;
    EXPECT_EQ(splintra::render(&in, ptrs.data(), &dst.def(), {.make_mask = &Allocators::failing}),
              PF_Err_OUT_OF_MEMORY);
    for (std::size_t i = 0; i < dst.size_bytes(); ++i) ASSERT_EQ(dst.bytes()[i], std::byte{0xEE});
}

// Whatever a host delivers, the render stays defined: run under the sanitizers
// this is the check that no value overflows, divides by zero or reads outside.
TEST(RenderExtremes, AnyParameterValueRendersSafely) {
    auto fx = splintra::testing::load_effect();
    const A_long extremes[] = {INT_MIN, -1, 0, 1, 2, 7, 100, 101, INT_MAX};
    for (bool deep : {false, true}) {
        World src(13, 7, deep), dst(13, 7, deep);
        splintra::testing::fill_busy(src);
        for (A_long v : extremes) {
            // First all controls take the same value at once, which also serves as the current
            // time and the time step. A value of 0 switches checkboxes off and so skips passes,
            // which is why the second sweep below is needed.
            for (const auto &p : fx->params())
                if (p.is_control()) fx->set(p.index, v);
            EXPECT_EQ(fx->render(src, dst, v, v), PF_Err_NONE) << v;
            fx->reset_to_defaults();
            // One control at a time, the rest on and at defaults.
            for (const char *on : {"Corruption/Enable", "Global Pixelate", "RGB Split/Enable", "Noise/Enable",
                                   "Temporal Freeze/Enable"})
                fx->set(on, "on");
            fx->set("Threshold", "50");
            fx->set("Output Mode", "Show Mask");
            for (const auto &p : fx->params()) {
                if (!p.is_control()) continue;
                // The old value is put back after the render, so each control is tested against
                // the same set-up and a failure points to the one named in the message.
                const A_long before = fx->value(p.index);
                fx->set(p.index, v);
                ASSERT_EQ(fx->render(src, dst, v, 1), PF_Err_NONE) << p.qualified_name() << " = " << v;
                fx->set(p.index, before);
            }
            fx->reset_to_defaults();
        }
    }
}
