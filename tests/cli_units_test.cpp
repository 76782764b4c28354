// The command-line renderer's pure parts: the deep conversion, turning frames
// upright, frame-number patterns, ranges and rates, the option parser and
// what a video encoder is let hold.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
}

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/errors.h"
#include "cli/image.h"
#include "cli/options.h"
#include "cli/orientation.h"
#include "cli/progress.h"
#include "cli/render_budget.h"
#include "cli/sequence.h"

namespace {

using namespace splintra::cli;

// Checks rescale(value, from, to) on hand-computed results, with the two depths' top values as the
// scale. The deep range ends at 32768, not 32767, so 65535 must map to 32768 and back.
TEST(DeepConversion, RoundsToNearestWithHalvesUp) {
    // 32767 of 65535 is 16383.75 deep steps and rounds up to 16384; 32768 is 16384.25 and rounds
    // down to the same step. A value above its own range, such as 40000 deep, is held at the top,
    // 65535. Equal scales leave 200 as it is.
    const uint32_t cases[][4] = {
        // v, from, to, expected
        {0, kMax16, kMaxDeep, 0},         {65535, kMax16, kMaxDeep, 32768}, {1, kMax16, kMaxDeep, 1},
        {32768, kMax16, kMaxDeep, 16384}, {32767, kMax16, kMaxDeep, 16384}, {2, kMax16, kMaxDeep, 1},
        {16384, kMaxDeep, kMax16, 32768},  // 32767.5: the one tie, rounded up
        {1, kMaxDeep, kMax16, 2},         {32768, kMaxDeep, kMax16, 65535}, {40000, kMaxDeep, kMax16, 65535},
        {128, kMax8, kMaxDeep, 16448},    {255, kMax8, kMaxDeep, 32768},    {32767, kMax16, kMax8, 127},
        {32896, kMax16, kMax8, 128},      {200, kMax8, kMax8, 200},
    };
    for (const auto &c : cases) EXPECT_EQ(rescale(c[0], c[1], c[2]), c[3]) << c[0] << " from " << c[1] << " to " << c[2];
}

TEST(DeepConversion, SixteenBitValuesComeBackWithinOneStepAndGridValuesExactly) {
    // A deep step is almost two 16-bit steps wide, so two neighbours may share one and a value can
    // move by at most 1. ASSERT ends the test at the first bad value and spares a report for each
    // of the others.
    for (uint32_t v = 0; v <= kMax16; ++v) {
        const uint32_t back = rescale(rescale(v, kMax16, kMaxDeep), kMaxDeep, kMax16);
        // The casts to int come before the subtraction, because unsigned values would wrap when
        // the result is the smaller: 0 - 1 would be 4294967295.
        ASSERT_LE(std::abs(static_cast<int>(back) - static_cast<int>(v)), 1) << v;
    }
    // The other way round is exact, since the 16-bit scale is the finer of the two and gives each
    // deep value a place of its own.
    for (uint32_t d = 0; d <= kMaxDeep; ++d) ASSERT_EQ(rescale(rescale(d, kMaxDeep, kMax16), kMax16, kMaxDeep), d) << d;
    for (uint32_t v = 0; v <= kMax8; ++v) {
        ASSERT_EQ(rescale(rescale(v, kMax8, kMaxDeep), kMaxDeep, kMax8), v) << v;
        // 257 widens 8 bits to 16, as 255 * 257 = 65535, so these are the 16-bit values that stand
        // for an 8-bit value exactly.
        ASSERT_EQ(rescale(v * 257, kMax16, kMax8), v) << v;
    }
}

TEST(DeepConversion, WorldsHoldTheHostsChannelOrder) {
    // An Image lists red, green, blue, alpha. The four channels of the first pixel all differ, so
    // any swap on the way into the World shows up in one of the named fields below.
    const Image rgba{2, 1, 16, {65535, 0, 32768, 1, 10, 20, 30, 65535}};
    const splintra::host::World w = to_world(rgba, true);
    EXPECT_EQ(w.px16(0, 0).alpha, 1);
    EXPECT_EQ(w.px16(0, 0).red, 32768);
    EXPECT_EQ(w.px16(0, 0).green, 0);
    EXPECT_EQ(w.px16(0, 0).blue, 16384);
    EXPECT_EQ(w.px16(1, 0).alpha, 32768);
    // The small even values survive: 10 becomes deep 5 and 10 again. Alpha 1 becomes deep 1, which
    // is 2 on the way back.
    EXPECT_EQ(to_image(w).rgba, (std::vector<uint16_t>{65535, 0, 32768, 2, 10, 20, 30, 65535}));  // alpha 1 sits between deep steps
    const splintra::host::World w8 = to_world(rgba, false);
    // At 8 bits 32768 / 257 is about 127.5 and slightly above the half, so blue becomes 128.
    EXPECT_EQ(w8.px8(0, 0).red, 255);
    EXPECT_EQ(w8.px8(0, 0).blue, 128);
}

// The display matrix maps a stored pixel (x, y) to (a x + c y, b x + d y)
// on screen, the picture then moved back to the corner: every stored pixel
// must land there, for each quarter turn and its mirror image.
TEST(Orientation, EveryQuarterTurnAndMirrorPutsEachPixelWhereTheMatrixShowsIt) {
    // Three by two, so that a turn that mixes up width and height cannot pass. Each pixel stores
    // its own x in red and y in green, and so tells where it came from wherever it lands.
    splintra::host::World stored(3, 2, false);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) stored.px8(x, y) = {255, static_cast<A_u_char>(x), static_cast<A_u_char>(y), 7};
    // -90 and 270 are the same turn written in two ways, and both must be accepted.
    for (const int degrees : {0, 90, 180, 270, -90})
        for (const bool mirror : {false, true}) {
            SCOPED_TRACE(std::to_string(degrees) + (mirror ? " mirrored" : ""));
            int32_t m[9];
            av_display_rotation_set(m, degrees);
            if (mirror) av_display_matrix_flip(m, 1, 0);
            const auto t = turn_of(m);
            ASSERT_TRUE(t.has_value());
            // The matrix holds fixed-point numbers; for quarter turns each of the four used here
            // is plus one, zero or minus one, so the sign is all that is needed. The test works
            // out positions from them alone, without the turn code.
            const auto sign = [](int32_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
            const int a = sign(m[0]), b = sign(m[1]), c = sign(m[3]), d = sign(m[4]);
            // When x on screen does not depend on the stored x, the picture lies on its side and
            // the width and height of the target change places.
            const bool quarter = a == 0;
            splintra::host::World shown(quarter ? 2 : 3, quarter ? 3 : 2, false);
            turn(stored, shown, *t);
            // Where the corners land decides the shift back to (0, 0).
            int min_x = 0, min_y = 0;
            // The corner (0, 0) stays at 0, so the minimum can start there. With a = 0, b = 1, c =
            // -1, d = 0 the corner (0, 1) goes to (-1, 0), min_x is -1, and the stored pixel (0,
            // 0) is found at (1, 0) on screen.
            for (const int x : {0, 2})
                for (const int y : {0, 1}) {
                    min_x = std::min(min_x, a * x + c * y);
                    min_y = std::min(min_y, b * x + d * y);
                }
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t x = 0; x < 3; ++x) {
                    const PF_Pixel &p = shown.px8(a * x + c * y - min_x, b * x + d * y - min_y);
                    EXPECT_EQ(p.red, x);
                    EXPECT_EQ(p.green, y);
                }
        }
    int32_t tilted[9];
    av_display_rotation_set(tilted, 30);
    EXPECT_FALSE(turn_of(tilted).has_value());  // no pixel-for-pixel turn: kept as stored
}

TEST(FramePatterns, OnlyOneDecimalConversionIsAccepted) {
    using K = FramePattern::Kind;
    // "%%" is a plain percent sign, so "50%%.png" holds no number and "%%%02d%%" holds one between
    // two signs. A width needs its leading zero and a usable size: %4d, %0d, %00d and %019d are
    // all malformed, as is a second %d or a lone % at the end.
    const struct {
        const char *text;
        K kind;
    } cases[] = {
        {"plain.png", K::Literal},   {"50%%.png", K::Literal},    {"a_%d.png", K::Pattern},
        {"a_%04d.png", K::Pattern},  {"%%%02d%%", K::Pattern},    {"a_%s.png", K::Malformed},
        {"a_%4d.png", K::Malformed}, {"a_%00d.png", K::Malformed}, {"a_%0d.png", K::Malformed},
        {"a_%d_%d", K::Malformed},   {"a_%n", K::Malformed},      {"100%", K::Malformed},
        {"a_%019d", K::Malformed},   {"a_%ld", K::Malformed},     {"a_%-4d", K::Malformed},
    };
    for (const auto &c : cases) EXPECT_EQ(FramePattern::classify(c.text).kind, c.kind) << c.text;

    EXPECT_EQ(FramePattern::parse("in_%04d.png", "IN").format(7), "in_0007.png");
    // The width is a minimum: 123456 has more than four digits and is written in full, not cut.
    EXPECT_EQ(FramePattern::parse("in_%04d.png", "IN").format(123456), "in_123456.png");
    EXPECT_EQ(FramePattern::parse("%d", "IN").format(0), "0");
    EXPECT_EQ(FramePattern::parse("100%%_%03d%%.png", "OUT").format(5), "100%_005%.png");
    // parse is stricter than classify: a name without a number is a valid Literal there, but here
    // it throws like a malformed one.
    EXPECT_THROW(FramePattern::parse("plain.png", "OUT"), UsageError);
    EXPECT_THROW(FramePattern::parse("a_%s.png", "OUT"), UsageError);
}

TEST(FramePatterns, ANameGivesBackItsFrameAndTheFolderAllFramesShare) {
    // frame_of accepts a name only if format would write it that way. "in_007.png" is one digit
    // short of %04d and "in_07.png" has a zero %d never writes, so neither has a frame; without
    // this two files could claim the same number. The 19-digit number is refused although it would
    // fit int64_t.
    const struct {
        const char *pattern, *name;
        std::optional<int64_t> frame;
    } names[] = {
        {"in_%04d.png", "in_0007.png", 7},   {"in_%04d.png", "in_123456.png", 123456}, {"in_%04d.png", "in_007.png", {}},
        {"in_%d.png", "in_07.png", {}},      {"in_%d.png", "in_.png", {}},             {"in_%d.png", "in_1x.png", {}},
        {"in_%d.png", "in_5.png.png", {}},   {"d/%d.png", "d/12.png", 12},             {"100%%_%d", "100%_3", 3},
        {"%d", "1234567890123456789", {}},
    };
    for (const auto &c : names) EXPECT_EQ(FramePattern::parse(c.pattern, "IN").frame_of(c.name), c.frame) << c.name;
    // The folder keeps its final slash. An empty string means the current folder, while nullopt
    // means there is no common one, because the number is part of the folder's name; callers must
    // tell the two apart.
    EXPECT_EQ(FramePattern::parse("a/b/in_%d.png", "IN").shared_folder(), "a/b/");
    EXPECT_EQ(FramePattern::parse("in_%d.png", "IN").shared_folder(), "");
    EXPECT_EQ(FramePattern::parse("shot_%d/f.png", "IN").shared_folder(), std::nullopt);
}

TEST(FrameRanges, RangesRatesAndTimes) {
    EXPECT_EQ(parse_frame_range("1-120").first, 1);
    EXPECT_EQ(parse_frame_range("1-120").count(), 120);
    EXPECT_EQ(parse_frame_range("7").count(), 1);
    EXPECT_EQ(parse_frame_range("0-0").last, 0);
    // A dash only ever separates the two ends, so "-3" is not read as a negative frame, and signs
    // and spaces are refused. Both ends count, which is why 1-120 holds 120 frames.
    for (const char *bad : {"", "-", "5-4", "1-", "-3", "a-b", "1-2-3", "+1-2", "1--2", " 1-2"})
        EXPECT_THROW(parse_frame_range(bad), UsageError) << bad;

    // Rates are kept as reduced fractions and never rounded: 23.976 is 23976/1000, and dividing
    // both by 8 gives 2997/125. 50/2 becomes 25/1 in the same way.
    const struct {
        const char *text;
        A_u_long scale;
        A_long step;
    } rates[] = {{"25", 25, 1}, {"29.97", 2997, 100}, {"23.976", 2997, 125}, {"30000/1001", 30000, 1001},
                 {"50/2", 25, 1}, {"24.0", 24, 1}, {"0.5", 1, 2}};
    for (const auto &r : rates) {
        const FrameRate rate = parse_frame_rate(r.text);
        EXPECT_EQ(rate.time_scale, r.scale) << r.text;
        EXPECT_EQ(rate.time_step, r.step) << r.text;
    }
    for (const char *bad : {"0", "-25", "25/0", "0/1", "29.9701", ".5", "25.", "abc", "1e3", "3000000000"})
        EXPECT_THROW(parse_frame_rate(bad), UsageError) << bad;

    const HostTime t = frame_time(7, parse_frame_rate("30000/1001"));
    EXPECT_EQ(t.current_time, 7007);
    EXPECT_EQ(t.time_step, 1001);
    EXPECT_EQ(t.time_scale, 30000u);
    EXPECT_EQ(frame_time(-3, FrameRate{}).current_time, -3);
    // The default rate has a step of 1, so the largest 32-bit frame still fits and the next one
    // throws. Below, frame 2145336164 fits by itself but not once multiplied by 1001, so the check
    // has to be made on the product.
    EXPECT_EQ(frame_time(2147483647, FrameRate{}).current_time, 2147483647);
    EXPECT_THROW(frame_time(2147483648, FrameRate{}), UsageError);
    EXPECT_THROW(frame_time(2145336164, parse_frame_rate("30000/1001")), UsageError);
}

Options parse(std::vector<std::string> args) { return parse_options(args); }

TEST(OptionParsing, RenderOptionsInEveryForm) {
    // Options and file names may be mixed in any order. "--set=Seed=7" is cut at its first '=' to
    // find the option and at the next to split the setting, the spaces around "Block Size" and
    // "32" are trimmed, and "-4" is taken as the value of --frame despite its dash.
    const Options o = parse({"render", "-s", " Block Size = 32 ", "in.png", "--set=Seed=7", "out.png", "--frame",
                             "-4", "--fps=29.97", "-q", "--depth", "16", "--plugin", "p.so"});
    EXPECT_EQ(o.command, Command::Render);
    EXPECT_EQ(o.input, "in.png");
    EXPECT_EQ(o.output, "out.png");
    ASSERT_EQ(o.settings.size(), 2u);
    EXPECT_EQ(o.settings[0].name, "Block Size");
    EXPECT_EQ(o.settings[0].value, "32");
    EXPECT_EQ(o.settings[1].name, "Seed");
    EXPECT_EQ(o.settings[1].value, "7");
    EXPECT_EQ(o.frame, -4);
    EXPECT_EQ(o.rate->time_scale, 2997u);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.depth, 16);
    EXPECT_EQ(o.plugin, "p.so");

    // After "--" nothing is an option any more, which is the way to name files that begin with a
    // dash.
    const Options dashed = parse({"render", "--", "-in.png", "-out.png"});
    EXPECT_EQ(dashed.input, "-in.png");
    EXPECT_EQ(dashed.output, "-out.png");
    // Asking for help wins over the unknown option after it and over the missing file names, so it
    // works on a half-written command.
    EXPECT_TRUE(parse({"render", "--help", "--bogus"}).help);
    EXPECT_EQ(parse({"params", "--json"}).json, true);
    EXPECT_EQ(parse({"help", "render"}).help_topic, Command::Render);
    EXPECT_EQ(parse({"--version"}).command, Command::Version);
}

TEST(OptionParsing, MistakesAreUsageErrors) {
    // Besides bad values, the list holds options that contradict each other (--time with --frame
    // or --fps, --time-step with --frames), a value given to a switch, options of another command,
    // and an option placed before the command.
    const std::vector<std::vector<std::string>> bad{
        {},
        {"paint"},
        {"render", "in.png"},
        {"render", "a", "b", "c"},
        {"render", "a", "b", "--set"},
        {"render", "a", "b", "--set", "no equals"},
        {"render", "a", "b", "--set", "=3"},
        {"render", "a", "b", "--quiet=yes"},
        {"render", "a", "b", "--frame", "1.5"},
        {"render", "a", "b", "--frame", "2147483648"},
        {"render", "a", "b", "--time", "1", "--frame", "2"},
        {"render", "a", "b", "--time-step", "2", "--frames", "1-3"},
        {"render", "a", "b", "--fps", "30", "--time", "3"},
        {"render", "a", "b", "--depth", "24"},
        {"params", "--set", "a=1"},
        {"about", "extra"},
        {"render", "a", "b", "-x"},
        {"--json", "params"},
    };
    for (const auto &args : bad) {
        // Joins the arguments for the failure message, as the exception check alone would not say
        // which row failed.
        std::string shown;
        for (const auto &a : args) shown += a + " ";
        EXPECT_THROW(parse(args), UsageError) << shown;
    }
}

// Each step takes memory from the encoder until it can give no more, and
// the steps end there; the first is the encoder's own choice, as a render
// with room enough keeps it.
TEST(EncoderLimitsSteps, EachStepHoldsLessUntilTheLeastAndTheNoteNamesWhatChanged) {
    // least is the note after the last step. It names only what was lowered: on one processor
    // there is a single thread already, so the thread part is missing. For ffv1 and png it is
    // empty, as there is nothing to take away.
    const struct {
        const char *encoder;
        int height, processors;
        const char *least;  // what the note says of the last step
    } cases[] = {
        {"libx264", 4000, 15, "rc-lookahead 0 of 40, 1 thread of 22"},
        {"libx264", 4000, 1, "rc-lookahead 0 of 40"},
        {"libx264", 64, 15, "rc-lookahead 0 of 40, 1 thread of 2"},  // x264 starts one thread for every two macroblock rows
        {"libvpx-vp9", 2000, 15, "lag-in-frames 0 of 25, 1 thread of 15"},
        {"libvpx-vp9", 2000, 64, "lag-in-frames 0 of 25, 1 thread of 16"},
        {"prores_ks", 2000, 3, "1 thread of 3"},
        {"ffv1", 4000, 15, ""},
        {"png", 4000, 15, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.encoder) + " on " + std::to_string(c.processors) + " processors");
        for (const bool deep : {false, true}) {
            EncoderLimits limits;
            // Untouched limits must give an empty note, so a render with enough memory prints
            // nothing about its encoder.
            EXPECT_EQ(describe(c.encoder, limits, c.height, c.processors), "");
            int steps = 0;
            // fewer is assigned inside the condition and the loop ends when fewer_frames hands
            // back the limits it was given, its sign that nothing is left to lower. limits moves
            // on only after the body, so the body compares each step with the one before.
            for (EncoderLimits fewer; (fewer = fewer_frames(c.encoder, limits, c.height, c.processors)) != limits; limits = fewer) {
                // Stops a fewer_frames that never settles, which would otherwise keep the test
                // running for ever.
                ASSERT_LT(++steps, 20);
                EXPECT_LT(encoder_memory(c.encoder, c.height, c.height, deep, fewer, c.processors),
                          encoder_memory(c.encoder, c.height, c.height, deep, limits, c.processors));
            }
            EXPECT_EQ(describe(c.encoder, limits, c.height, c.processors), c.least);
        }
    }
    // FFV1 sets aside its worst-case packet whatever it is told: 148 bytes a pixel, at most 2 GiB.
    EXPECT_EQ(encoder_memory("ffv1", 1000, 1000, false, {}, 4), 148'000'000);
    // 8000 * 8000 * 148 is about 9.5 billion, beyond the cap, so the answer stays at 2147483647.
    EXPECT_EQ(encoder_memory("ffv1", 8000, 8000, false, {}, 4), 2147483647);
    EXPECT_EQ(encoder_memory("png", 8000, 8000, true, {}, 4), 0);
}

TEST(ProgressLine, FitsTheTerminalAndTellsWhatIsLeft) {
    EXPECT_EQ(progress_line(0, 4, 0, 80).rfind("0/4 [>", 0), 0u);
    // Two frames in one second make 2.0 fps, and the two still to come need 1 more second, shown
    // as 0:01. The arguments are frames done, total, seconds passed and terminal width.
    const std::string half = progress_line(2, 4, 1.0, 80);
    EXPECT_NE(half.find("2.0 fps, 0:01 left"), std::string::npos) << half;
    EXPECT_NE(progress_line(4, 4, 125, 80).find("done in 2:05"), std::string::npos);
    // The line must be shorter than the terminal and not just as wide, which leaves the last
    // column free.
    for (int width : {40, 80, 200}) EXPECT_LT(progress_line(3, 1000, 2, width).size(), static_cast<std::size_t>(width));
    // The bar is the first thing to go. The text itself is not cut, and here it is 22 characters
    // long on a width of 10.
    EXPECT_EQ(progress_line(1, 3, 1, 10), "1/3 1.0 fps, 0:02 left");  // too narrow for a bar
    // A stream that does not tell its length: a count, no bar, no time left.
    EXPECT_EQ(progress_line(12, 0, 4, 80), "12 frames 3.0 fps");
    // More frames than the stream announced keep the bar full, not past it.
    EXPECT_EQ(progress_line(6, 4, 1, 60).find("=>"), std::string::npos);
}

}  // namespace
