// The splintra executable end to end: its pictures against the in-process
// headless host, the PNG round trip, sequences, the parameter listing and
// every bad input's message, status and leftovers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/image.h"
#include "cli/manual.h"
#include "cli/media_files.h"
#include "cli/options.h"
#include "tests/cli_support.h"
#include "tests/json_lite.h"
#include "tests/test_support.h"

namespace {

using splintra::cli::Image;
using splintra::cli::read_image;
using splintra::cli::write_image;
using namespace splintra::testing;

// The moment of one render in the host's units: the layer time in seconds is current_time divided
// by time_scale, and time_step is the length of one frame. Frame 7 at 30000/1001 is therefore
// {7007, 1001, 30000}, as 7 * 1001 = 7007. current_time is signed and may lie before the start.
struct Time {
    A_long current_time, time_step;
    A_u_long time_scale;
};

// The picture the headless host makes in process for the same file, settings and time.
Image render_in_process(const Image &input, bool deep, const std::vector<std::string> &settings, Time t) {
    auto fx = splintra::testing::load_effect();
    // The split is at the first '=', so a value may hold another one. Each setting must have an
    // '=': without it find gives npos, npos + 1 wraps to 0, and the whole text would be passed as
    // both the name and the value.
    for (const std::string &s : settings) {
        const auto eq = s.find('=');
        fx->set(s.substr(0, eq), s.substr(eq + 1));
    }
    // The depth comes from the caller and not from input.bits, so a 16-bit picture can be rendered
    // at 8 bits and the other way round. Both worlds must share size and depth.
    const splintra::host::World src = splintra::cli::to_world(input, deep);
    splintra::host::World dst(src.width(), src.height(), deep);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns an Image. A refused render is reported and dst is still
    // converted.
    EXPECT_EQ(fx->render(src, dst, t.current_time, t.time_step, t.time_scale), PF_Err_NONE);
    return splintra::cli::to_image(dst);
}

// Takes args by value, so the caller's list stays as it was. Each setting becomes two arguments,
// "--set" and the whole NAME=VALUE, which keeps the spaces in names such as "Block Size" inside
// one argument.
std::vector<std::string> with_settings(std::vector<std::string> args, const std::vector<std::string> &settings) {
    for (const std::string &s : settings) {
        args.push_back("--set");
        args.push_back(s);
    }
    return args;
}

// Runs each look at each depth case, 12 runs in all, and asks for the same pixels from the
// executable and from render_in_process. The two sides share the input picture, the settings and
// the time, so a difference points at what the command line adds: parsing, file handling or depth
// choice.
TEST(CliRender, OutputEqualsTheInProcessRender) {
    // time_args and time state the same moment twice, once as options for the executable and once
    // as numbers for the in-process host. Change one and the other must follow, or the pictures
    // differ for no fault of the tool.
    struct Look {
        const char *what;
        std::vector<std::string> settings, time_args;
        Time time;
    };
    // Without time options the tool must render frame 0 at 25 frames a second, hence {0, 1, 25}.
    // In the last look --time and --time-step are already in host units and pass through
    // unchanged, while the scale stays at the default 25.
    const Look looks[] = {
        {"defaults", {}, {}, {0, 1, 25}},
        {"busy, frame 7 at 29.97",
         {"Block Size=8", "Corrupt Amount=70", "Block Shape=Mixed", "Fill Pattern=Scatter", "Edge Decay=40",
          "RGB Split/Enable=on", "Red Offset X=5", "Blue Offset Y=-3", "Noise/Enable=on", "Chromatic Noise=20",
          "Opacity=80", "Seed Mode=Auto (frame)"},
         {"--frame", "7", "--fps", "30000/1001"},
         {7007, 1001, 30000}},
        {"mask over mosaic, raw time",
         {"Output Mode=Show Mask", "Global Pixelate=on", "Global Pix Size=5", "Opacity=70", "Seed=9999"},
         {"--time", "-500", "--time-step", "1001"},
         {-500, 1001, 25}},
    };
    struct Depths {
        int file_bits;
        std::optional<int> depth;  // --depth, unset follows the file
    };
    // Two cases follow the file's own depth, one goes down from 16 to 8 bits and one up from 8 to
    // 16, so both directions of conversion on reading are met.
    const Depths depths[] = {{8, {}}, {16, {}}, {16, 8}, {8, 16}};
    ScratchFolder dir;
    for (const Depths &d : depths) {
        // 37 by 23 divides evenly by neither 8, the block size of the busy look, nor 5, the mosaic
        // size of the mask look, so the picture's right and bottom edges do not fall on a multiple
        // of either.
        const Image input = busy_image(37, 23, d.file_bits);
        write_image(dir / "in.png", input);
        // Repeats the rule the tool has to follow: --depth wins when given, otherwise the file
        // decides. A 16-bit file with --depth 8 gives false here, and the same file without the
        // option gives true.
        const bool deep = d.depth ? *d.depth == 16 : d.file_bits == 16;
        for (const Look &look : looks) {
            SCOPED_TRACE(std::string(look.what) + ", " + std::to_string(d.file_bits) + "-bit file, " +
                         (deep ? "deep" : "8-bit") + " render");
            std::vector<std::string> args{"render", dir / "in.png", dir / "out.png"};
            args.insert(args.end(), look.time_args.begin(), look.time_args.end());
            if (d.depth) args.insert(args.end(), {"--depth", std::to_string(*d.depth)});
            const CliRun run = run_cli(dir, with_settings(args, look.settings));
            // This must stop the test before out.png is read. The name is reused by every run, so
            // after a failure the picture of the look before could still be there and be compared
            // in place of the new one.
            ASSERT_EQ(run.status, 0) << run.err;
            // A successful render of a single picture says nothing on either stream, which lets
            // scripts treat any text as news.
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "");
            const Image out = read_image(dir / "out.png");
            const Image expected = render_in_process(input, deep, look.settings, look.time);
            // The output file takes the depth of the render and not of the input: an 8-bit file
            // rendered with --depth 16 must come out as a 16-bit PNG.
            EXPECT_EQ(out.bits, deep ? 16 : 8);
            EXPECT_EQ(out.width, 37);
            EXPECT_EQ(out.height, 23);
            // The vectors are compared inside EXPECT_TRUE, so a mismatch is reported as one false
            // condition and not as a dump of pixel values.
            EXPECT_TRUE(out.rgba == expected.rgba);
        }
    }
}

// Round to nearest of k * 65535 / 32768, written independently of the tool.
uint16_t deep_grid_value(uint32_t k) { return static_cast<uint16_t>((2ull * k * 65535 + 32768) / 65536); }

// With Corruption/Enable off and the other groups at their defaults, the pixels should change only
// through depth conversion. 8-bit pictures must come back exactly, any 16-bit value within one
// step, and 16-bit values that lie on the deep grid exactly.
TEST(CliRender, RoundTripWithTheEffectOff) {
    ScratchFolder dir;
    // Writes the picture, runs the tool and reads the result back. Each call overwrites the same
    // two files, so a returned Image must be used by value and not looked up again in the folder.
    auto round_trip = [&](const Image &input) {
        write_image(dir / "in.png", input);
        const CliRun run = run_cli(dir, {"render", dir / "in.png", dir / "out.png", "--set", "Corruption/Enable=off"});
        EXPECT_EQ(run.status, 0) << run.err;
        return read_image(dir / "out.png");
    };

    const Image eight = busy_image(41, 29, 8);
    EXPECT_TRUE(round_trip(eight).rgba == eight.rgba);

    // Every 16-bit value in every channel, alpha included.
    Image all{256, 256, 16, {}};
    // 256 * 256 pixels let i run through all 65536 values. The factors 1, 3, 5 and 7 are odd, so
    // multiplying modulo 65536 only reorders the values, and adding c * 4099 shifts them; each
    // channel thus holds each value exactly once. Pixel 1, channel 1 is 3 + 4099 = 4102. An even
    // factor would skip values.
    for (uint32_t i = 0; i < 65536; ++i)
        for (uint32_t c = 0; c < 4; ++c) all.rgba.push_back(static_cast<uint16_t>(i * (2 * c + 1) + c * 4099));
    const Image back = round_trip(all);
    ASSERT_EQ(back.bits, 16);
    // The loop below indexes both vectors by all.rgba.size(), so a shorter result has to end the
    // test here.
    ASSERT_EQ(back.rgba.size(), all.rgba.size());
    int worst = 0;
    // Both uint16_t operands are promoted to int before the subtraction, so a value that went down
    // gives a negative difference and not a wrapped one, and abs sees the true distance.
    for (std::size_t i = 0; i < all.rgba.size(); ++i) worst = std::max(worst, std::abs(back.rgba[i] - all.rgba[i]));
    EXPECT_EQ(worst, 1);  // 65536 values cannot all survive 32769 steps; none may move by more

    Image grid{129, 254, 16, {}};  // 32766 pixels: every deep value 0..32768 in some channel
    // One channel alone reaches only 0 to 32765, three short of the grid's 32769 values. The
    // offset of 8192 for each channel fills the gap: in channel 1 the pixels 24574 to 24576 give
    // 32766, 32767 and 32768.
    for (uint32_t p = 0; p < 129u * 254; ++p)
        for (uint32_t c = 0; c < 4; ++c) grid.rgba.push_back(deep_grid_value((p + c * 8192) % 32769));
    EXPECT_TRUE(round_trip(grid).rgba == grid.rgba);
}

TEST(CliSequence, AutoSeedAnimatesAndManualHolds) {
    ScratchFolder dir;
    // The three inputs are made with the same arguments, so a difference between outputs has to
    // come from the frame number. Writing "000" before the digit gives the four places of %04d
    // only for frames below 10.
    for (int f = 1; f <= 3; ++f) write_image(dir / ("in_000" + std::to_string(f) + ".png"), busy_image(64, 48, 8));
    // Both modes write the same output names, and the second run replaces the files of the first.
    // Noise is on in both, which gives the seed something visible to change.
    for (const char *mode : {"Auto (frame)", "Manual"}) {
        SCOPED_TRACE(mode);
        const CliRun run = run_cli(dir, {"render", dir / "in_%04d.png", dir / "out_%04d.png", "--frames", "1-3",
                                         "--set", std::string("Seed Mode=") + mode, "--set", "Noise/Enable=on"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");  // stderr is no terminal here, so no progress bar
        // The files are compared byte for byte without decoding, so the Manual case also requires
        // the encoder to write identical bytes for identical pixels.
        const std::string f1 = read_file(dir / "out_0001.png"), f2 = read_file(dir / "out_0002.png"),
                          f3 = read_file(dir / "out_0003.png");
        // Two comparisons prove three equal files, but inequality does not carry over: frames 1
        // and 3 could match while both differ from 2, so the other branch checks all three pairs.
        if (std::string(mode) == "Manual") {
            EXPECT_TRUE(f1 == f2 && f2 == f3);
        } else {
            EXPECT_NE(f1, f2);
            EXPECT_NE(f2, f3);
            EXPECT_NE(f1, f3);
        }
    }
}

TEST(CliSequence, EachFrameIsRenderedAtItsOwnTime) {
    ScratchFolder dir;
    // A single still feeds every frame. It has 16 bits and no --depth is given, so the tool
    // renders deep, which is why the in-process call below passes true.
    const Image still = busy_image(19, 11, 16);
    write_image(dir / "still.png", still);
    const std::vector<std::string> settings{"Seed Mode=Auto (frame)", "Noise/Enable=on", "Corrupt Amount=90"};
    // In the output pattern "%%" stands for one percent sign and %03d for the number, so frame 98
    // goes to "f%_098.png". The range crosses from two digits to three, where padding stops adding
    // a zero.
    const CliRun run = run_cli(
        dir, with_settings({"render", dir / "still.png", dir / "f%%_%03d.png", "--frames", "98-100", "--fps", "29.97"},
                           settings));
    ASSERT_EQ(run.status, 0) << run.err;
    for (A_long frame : {98, 99, 100}) {
        SCOPED_TRACE(frame);
        // The name is put together by hand, with its own zero below 100, so that it does not
        // depend on the pattern code being tested.
        const Image out = read_image(dir / ((frame < 100 ? "f%_0" : "f%_") + std::to_string(frame) + ".png"));
        // 29.97 is the fraction 2997/100, so each frame advances the time by 100 units: frame 98
        // is {9800, 100, 2997}. A tool that rendered all frames at one time would fail here, since
        // the seed follows the frame.
        EXPECT_TRUE(out.rgba == render_in_process(still, true, settings, {frame * 100, 100, 2997}).rgba);
    }
}

TEST(CliSequence, AFailingFrameLeavesTheFinishedOnesWholeAndNoTemporaryFile) {
    ScratchFolder dir;
    write_image(dir / "in_1.png", busy_image(8, 8, 8));
    write_image(dir / "in_2.png", busy_image(8, 8, 8));
    // Cuts the second input to 60 bytes. The PNG signature and header chunk take 33 of them, so
    // the file still starts as a PNG and fails only when the reader needs the rest.
    write_file(dir / "in_2.png", read_file(dir / "in_2.png").substr(0, 60));
    write_image(dir / "in_3.png", busy_image(8, 8, 8));
    const CliRun run = run_cli(dir, {"render", dir / "in_%d.png", dir / "out_%d.png", "--frames", "1-3"});
    EXPECT_EQ(run.status, 1);
    // rfind with position 0 can match only at the very start, which makes it a prefix test. The
    // error must therefore be the first thing on stderr; the reason inside the brackets is left
    // open.
    EXPECT_EQ(run.err.rfind("splintra: " + dir / "in_2.png" + ": damaged, truncated or not a PNG picture (", 0), 0u) << run.err;
    EXPECT_EQ(read_image(dir / "out_1.png").width, 8);
    // The exact listing proves three things at once: frame 2 left no output, no temporary file
    // stayed behind, and frame 3 was not rendered although its input is good, because the run ends
    // at the first failure.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in_1.png", "in_2.png", "in_3.png", "out_1.png"}));
}

TEST(CliSequence, WithoutFramesTheRunFromTheLowestNumberFoundIsRendered) {
    struct Case {
        const char *what;
        std::vector<int> files;  // numbers of in_%04d.png that exist
        std::vector<std::string> written;
        std::string note;  // the line on stderr
    };
    // In the second case frame 9 is missing, so the run ends at 8. The note then counts files and
    // not numbers: "2 frames from 10 to 12" are 10 and 12, with 11 absent as well.
    const Case cases[] = {
        {"a whole run", {1001, 1002, 1003}, {"out_1001.png", "out_1002.png", "out_1003.png"},
         "splintra: note: IN names frames 1001 to 1003: from the lowest number found up to the first one missing\n"},
        {"a run and more after a gap", {7, 8, 10, 12}, {"out_0007.png", "out_0008.png"},
         "splintra: note: IN names frames 7 to 8: from the lowest number found up to the first one missing; 2 frames "
         "from 10 to 12 after the gap left out (--frames picks them)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        for (int f : c.files) {
            const std::string number = std::to_string(f);
            // Pads to four places by hand. A number of more than four digits would make 4 - size()
            // wrap to a huge count, so the cases must stay at 9999 or below.
            write_image(dir / ("in_" + std::string(4 - number.size(), '0') + number + ".png"), busy_image(8, 8, 8));
        }
        const CliRun run = run_cli(dir, {"render", dir / "in_%04d.png", dir / "out_%04d.png"});
        ASSERT_EQ(run.status, 0) << run.err;
        // The whole of stderr is compared, so the note must be the only line, and it comes with
        // status 0: leaving frames out is told but is no error.
        EXPECT_EQ(run.err, c.note);
        std::vector<std::string> written;
        // The folder also holds the inputs, so only names that start with "out_" are kept before
        // the comparison.
        for (const std::string &name : dir.entries())
            if (name.rfind("out_", 0) == 0) written.push_back(name);
        EXPECT_EQ(written, c.written);
    }
}

TEST(CliSequence, FirstFrameGivesTheHostsNumbersWhileTheFilesKeepTheirs) {
    const Image still = busy_image(19, 11, 8);
    // Two things here depend on the frame: the automatic seed and a Corrupt Amount with keys,
    // which rises from 0 at frame 0 to 100 at frame 2. A wrong host frame therefore shows in the
    // picture.
    const std::vector<std::string> look{"Seed Mode=Auto (frame)", "Noise/Enable=on", "Corrupt Amount=0@0,100@2"};
    struct Case {
        const char *what, *in;
        std::vector<std::string> args;
        int file;          // out_%04d.png looked at
        A_long host_frame;  // the in-process render it equals
    };
    // With --first-frame 0 the lowest file, 1001, is host frame 0, and 1003 is 2. The chunk
    // 1002-1003 gives 1003 the same 2, because counting starts at the lowest file and not at the
    // chunk's first; otherwise separately rendered chunks would not join up. A still has no file
    // numbers to count from, so the offset is simply added: 1002 + 5 = 1007.
    const Case cases[] = {
        {"file numbers by default", "in_%04d.png", {"--frames", "1001-1003"}, 1002, 1002},
        {"the first file is frame 0", "in_%04d.png", {"--first-frame", "0"}, 1001, 0},
        {"and the last frame 2", "in_%04d.png", {"--first-frame", "0"}, 1003, 2},
        {"a chunk counts from the sequence's start", "in_%04d.png", {"--frames", "1002-1003", "--first-frame", "0"}, 1003, 2},
        {"any number", "in_%04d.png", {"--first-frame", "50"}, 1002, 51},
        {"a still's frames move by as much", "in_1001.png", {"--frames", "1001-1002", "--first-frame", "5"}, 1002, 1007},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        // All three files hold the same picture, so reading the wrong one would go unnoticed here;
        // what the case tells apart is the frame number given to the host.
        for (int f = 1001; f <= 1003; ++f) write_image(dir / ("in_" + std::to_string(f) + ".png"), still);
        std::vector<std::string> args{"render", dir / c.in, dir / "out_%04d.png", "--quiet"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = run_cli(dir, with_settings(args, look));
        ASSERT_EQ(run.status, 0) << run.err;
        const Image out = read_image(dir / ("out_" + std::to_string(c.file) + ".png"));
        // The key's value at the host's frame: 0 at frame 0, 50 at 1, 100 from 2 on.
        const std::string amount = "Corrupt Amount=" + std::to_string(std::min<A_long>(c.host_frame, 2) * 50);
        // The in-process effect gets the plain value the keys should yield, in place of the key
        // list, so the tool's interpolation is checked along with its numbering. {host_frame, 1,
        // 25} is the default rate of 25.
        EXPECT_TRUE(out.rgba == render_in_process(still, false, {look[0], look[1], amount}, {c.host_frame, 1, 25}).rgba);
    }
}

TEST(CliParams, JsonListsEveryControlWithItsDefault) {
    struct Expected {
        int index;
        const char *group, *name, *type;
        int dephault;
    };
    // The first number is the control's index in the plug-in's table, which has gaps such as 16
    // and 17, and is not its position in this list. Popup defaults count from 1, so 1 means the
    // first choice. Rows must stay in the order the tool lists them, as they are matched by
    // position.
    const Expected expected[] = {
        {2, "Corruption", "Enable", "checkbox", 1},      {3, "Corruption", "Block Size", "slider", 16},
        {4, "Corruption", "Corrupt Amount", "slider", 40}, {5, "Corruption", "Displacement X", "slider", 80},
        {6, "Corruption", "Displacement Y", "slider", 0}, {7, "Corruption", "Block Jitter", "slider", 0},
        {8, "Corruption", "Block Shape", "popup", 1},     {9, "Corruption", "Block Aspect", "slider", 3},
        {10, "Corruption", "Pixelate Blocks", "slider", 0}, {11, "Corruption", "Edge Decay", "slider", 0},
        {12, "Corruption", "Global Pixelate", "checkbox", 0}, {13, "Corruption", "Global Pix Size", "slider", 8},
        {14, "Corruption", "Fill Pattern", "popup", 1},   {15, "Corruption", "Fill Density", "slider", 70},
        {18, "Luma Gating", "Threshold", "slider", 0},    {19, "Luma Gating", "Feather", "slider", 0},
        {20, "Luma Gating", "Invert", "checkbox", 0},     {23, "RGB Split", "Enable", "checkbox", 0},
        {24, "RGB Split", "Red Offset X", "slider", 0},   {25, "RGB Split", "Red Offset Y", "slider", 0},
        {26, "RGB Split", "Green Offset X", "slider", 0}, {27, "RGB Split", "Green Offset Y", "slider", 0},
        {28, "RGB Split", "Blue Offset X", "slider", 0},  {29, "RGB Split", "Blue Offset Y", "slider", 0},
        {32, "Noise", "Enable", "checkbox", 0},           {33, "Noise", "Luminance Noise", "slider", 50},
        {34, "Noise", "Chromatic Noise", "slider", 0},    {37, "Temporal Freeze", "Enable", "checkbox", 0},
        {38, "Temporal Freeze", "Freeze Strength", "slider", 60}, {39, "Temporal Freeze", "Motion Threshold", "slider", 30},
        {40, "Temporal Freeze", "Mode", "popup", 1},      {43, "Seed & Master", "Seed Mode", "popup", 1},
        {44, "Seed & Master", "Seed", "slider", 42},      {45, "Seed & Master", "Opacity", "slider", 100},
        {46, "Seed & Master", "Output Mode", "popup", 1}, {48, "", "Block Selection", "popup", 1},
    };
    ScratchFolder dir;
    const CliRun run = run_cli(dir, {"params", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    namespace json = splintra::testing::json;
    const json::Value doc = json::parse(run.out);
    std::vector<std::string> groups;
    // The order of the groups is compared too. Block Selection has an empty group name, and that
    // must not appear as a seventh entry.
    for (const json::Value &g : doc["groups"].array) groups.push_back(g.string);
    EXPECT_EQ(groups, (std::vector<std::string>{"Corruption", "Luma Gating", "RGB Split", "Noise", "Temporal Freeze",
                                                "Seed & Master"}));
    const auto &controls = doc["controls"].array;
    // Has to be an ASSERT: the loop reads expected[i] for every control listed, and a longer list
    // would run past the end of the array.
    ASSERT_EQ(controls.size(), std::size(expected));
    std::set<std::string> set_names;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const json::Value &c = controls[i];
        const Expected &e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(c["index"].number, e.index);
        EXPECT_EQ(c["id"].number, e.index);
        EXPECT_EQ(c["group"].string, e.group);
        EXPECT_EQ(c["name"].string, e.name);
        EXPECT_EQ(c["type"].string, e.type);
        EXPECT_EQ(c["default"].number, e.dephault);
        // The condition is checked both ways: popups must carry their choices and no other type
        // may, and likewise slider_min belongs to sliders alone.
        EXPECT_EQ(c.has("choices"), std::string(e.type) == "popup");
        EXPECT_EQ(c.has("slider_min"), std::string(e.type) == "slider");
        // A set drops duplicates, so if two controls shared a name the set would end up smaller
        // than the list.
        set_names.insert(c["set_name"].string);
    }
    EXPECT_EQ(set_names.size(), controls.size());  // every control has a name of its own for --set
    EXPECT_EQ(set_names.count("Temporal Freeze/Enable"), 1u);
    // From here on the subscripts are positions in the list: 6 is Block Shape (index 8), 12 is
    // Fill Pattern (14), 13 is Fill Density (15) and 18 is Red Offset X (24). Choices count from 0
    // in the array, so [6] is the popup value 7.
    EXPECT_EQ(controls[6]["choices"].array.size(), 4u);
    EXPECT_EQ(controls[12]["choices"].array[6].string, "Scatter");
    EXPECT_EQ(controls[13]["valid_max"].number, 100);
    // The range that --set accepts is wider than the one the slider shows: Red Offset X may be
    // typed down to -200 while its slider ends at -100.
    EXPECT_EQ(controls[18]["valid_min"].number, -200);
    EXPECT_EQ(controls[18]["slider_min"].number, -100);
}

TEST(CliParams, TableAndAboutAreReadableText) {
    ScratchFolder dir;
    const CliRun table = run_cli(dir, {"params"});
    ASSERT_EQ(table.status, 0) << table.err;
    // Only fragments are searched for, so columns may be moved or widened freely. "Enable" exists
    // in several groups, and the table has to show such names with the group in front.
    for (const char *text : {"Block Size", "2..256", "2..128", "Noise/Enable", "Temporal Freeze/Enable",
                             "1 Solid, 2 Cross", "36 controls in 6 groups", "(no group)", "1 Classic, 2 Even"})
        EXPECT_NE(table.out.find(text), std::string::npos) << text;
    const CliRun about = run_cli(dir, {"about"});
    EXPECT_EQ(about.status, 0);
    // The about text is compared whole, so a new version number has to be entered here as well;
    // the --version check in the help test looks only at the leading "7.".
    EXPECT_EQ(about.out, "Splintra v7.1\nBlock corruption & glitch effect\nTolvane Edition\n");
}

TEST(CliHelp, EveryCommandExplainsItself) {
    ScratchFolder dir;
    const CliRun general = run_cli(dir, {"--help"});
    EXPECT_EQ(general.status, 0);
    for (const char *text : {"render IN OUT", "params", "about", "--plugin", "--version", "Exit status"})
        EXPECT_NE(general.out.find(text), std::string::npos) << text;
    const CliRun render = run_cli(dir, {"render", "--help"});
    EXPECT_EQ(render.status, 0);
    // The space after "--frame " and "--time " matters: without it "--frames" and "--time-step"
    // would satisfy the search even if the shorter options had vanished from the help.
    for (const char *option : {"--set", "--frame ", "--fps", "--time ", "--time-step", "--depth", "--frames", "--quiet",
                               "--plugin", "%04d", "--first-frame", "--no-autorotate"})
        EXPECT_NE(render.out.find(option), std::string::npos) << option;
    // "help X" and "X --help" are two ways to one text, and the outputs must be identical for each
    // command tried here; -h stands in for the long form once.
    EXPECT_EQ(run_cli(dir, {"help", "params"}).out, run_cli(dir, {"params", "-h"}).out);
    EXPECT_EQ(run_cli(dir, {"help", "presets"}).out, run_cli(dir, {"presets", "--help"}).out);
    EXPECT_EQ(run_cli(dir, {"help", "farm"}).out, run_cli(dir, {"farm", "--help"}).out);
    const CliRun version = run_cli(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("splintra 7.", 0), 0u) << version.out;
}

// The manual page is written from the help texts at build time: each option
// the parser takes is in some command's --help, each option any --help
// names is in the page, as is every control; the compressed copy installed
// holds the same page, and groff reads it without a warning.
TEST(CliHelp, TheManualPageHoldsEveryOptionAndControl) {
    ScratchFolder dir;
    const std::string page = read_file(SPLINTRA_MANUAL_PATH);
    ASSERT_NE(page.find(".TH SPLINTRA 1"), std::string::npos);
    // The page holds names in roff form, so every name searched for must go through the same
    // conversion first; a plain name with characters that roff writes differently would not be
    // found.
    const auto roff = [](const std::string &text) { return splintra::cli::roff_text(text); };
    std::string helps;
    for (const splintra::cli::Command c : splintra::cli::every_command()) {
        const CliRun help = run_cli(dir, {splintra::cli::command_name(c), "--help"});
        EXPECT_EQ(help.status, 0) << help.err;
        helps += help.out;
    }
    // First direction, from the parser to the help texts, with the output of all commands joined,
    // since an option need appear under only one of them.
    for (const std::string &name : splintra::cli::long_option_names())
        EXPECT_NE(helps.find("--" + name), std::string::npos) << "--" << name << " is in no --help";
    // Every "--name" the help texts hold, wherever it stands.
    std::set<std::string> named;
    // The cast is required: passing a negative char to islower or isdigit is undefined, and bytes
    // above 127 in the help text would be negative where char is signed.
    const auto word_char = [](char c) {
        return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '-';
    };
    for (std::size_t at = helps.find("--"); at != std::string::npos; at = helps.find("--", at + 2)) {
        // A "--" that follows a letter, digit or dash is the middle of something longer, such as a
        // rule of dashes, and not the start of an option.
        if (at > 0 && word_char(helps[at - 1])) continue;
        // end first runs over all word characters and then backs off trailing dashes, so
        // "--frame-" yields "--frame".
        std::size_t end = at + 2;
        while (end < helps.size() && word_char(helps[end])) ++end;
        while (end > at + 2 && helps[end - 1] == '-') --end;
        // Leaves out a bare "--", where nothing follows, and anything that does not begin with a
        // lower-case letter. The first comparison has to come first, as it ensures that at + 2 is
        // inside the text.
        if (end > at + 2 && std::islower(static_cast<unsigned char>(helps[at + 2])))
            named.insert(helps.substr(at, end - at));
    }
    EXPECT_TRUE(named.contains("--jobs") && named.contains("--force"));  // the help texts were read
    for (const std::string &o : named) EXPECT_NE(page.find(roff(o)), std::string::npos) << o << " is not in the manual";

    const CliRun json_run = run_cli(dir, {"params", "--json"});
    ASSERT_EQ(json_run.status, 0) << json_run.err;
    const splintra::testing::json::Value doc = splintra::testing::json::parse(json_run.out);
    // Each control needs an entry of its own, a tagged paragraph with the bold name alone on the
    // line; a mention in running text does not count.
    for (const auto &control : doc["controls"].array)
        EXPECT_NE(page.find(".TP\n\\fB" + roff(control["set_name"].string) + "\\fR\n"), std::string::npos)
            << control["set_name"].string;

    // gzip -dc writes the unpacked page to stdout and leaves the installed copy alone.
    EXPECT_EQ(run_program(dir, "/bin/gzip", {"-dc", std::string(SPLINTRA_MANUAL_PATH) + ".gz"}).out, page);
    // -ww turns on all of groff's warnings and -z drops the formatted output, so anything it says
    // arrives on stderr. Both gzip and groff must exist at these fixed paths for the test to pass.
    const CliRun groff = run_program(dir, "/usr/bin/groff", {"-man", "-ww", "-z", SPLINTRA_MANUAL_PATH});
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.err, "");
}

TEST(CliErrors, EachBadInputNamesTheProblemAndLeavesNoOutput) {
    ScratchFolder dir;
    write_image(dir / "in.png", busy_image(8, 8, 8));
    write_file(dir / "text.png", "not a picture\n");
    write_file(dir / "short.png", read_file(dir / "in.png").substr(0, 50));
    // The two folders test different stops. "folder" has no extension and is refused as an output
    // for lacking a format, while "folder.png" passes that check and is refused for being a
    // folder.
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_directory(dir / "folder.png");
    // Taken after the last fixture and before the first run, so it is the listing the folder
    // should still have after every refusal. A fixture added later than this line would look like
    // a leftover.
    const std::vector<std::string> inputs = dir.entries();
    const std::string in = dir / "in.png", out = dir / "out.png";

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;  // part of the one line on stderr
    };
    // Status 2 marks a mistake in the command line itself, status 1 a file or plug-in that failed.
    // Messages are matched in part, so wording that comes from the system, such as a loader's
    // reason, stays open. The frame 2147483647 fits 32 bits, but its time at 30000/1001 is 1001
    // times larger and does not.
    const Case cases[] = {
        {{"render", dir / "missing.png", out}, 1, "cannot read " + dir / "missing.png" + ": No such file or directory"},
        {{"render", dir / "folder", out}, 1, "cannot read " + dir / "folder" + ": Is a directory"},
        {{"render", dir / "text.png", out}, 1, dir / "text.png" + ": damaged, truncated or not a PNG picture"},
        {{"render", dir / "short.png", out}, 1, dir / "short.png" + ": damaged, truncated or not a PNG picture"},
        {{"render", in, out, "--set", "Blok Size=8"}, 2, "unknown parameter \"Blok Size\"; did you mean \"Block Size\""},
        {{"render", in, out, "--set", "Enable=on"}, 2, "write \"Corruption/Enable\", \"RGB Split/Enable\""},
        {{"render", in, out, "--set", "Block Size=8.5"}, 2, "\"Block Size\": \"8.5\" is not a whole number"},
        {{"render", in, out, "--set", "Block Size=300"}, 2, "\"Block Size\": 300 is outside the valid range 2 to 256"},
        {{"render", in, out, "--set", "Red Offset X=-201"}, 2, "outside the valid range -200 to 200"},
        {{"render", in, out, "--set", "Output Mode=4"}, 2, "\"Output Mode\": \"4\" is not one of 1 \"Normal\""},
        {{"render", in, out, "--set", "Noise/Enable=yes"}, 2, "\"Noise/Enable\": \"yes\" is not on, off"},
        {{"render", in, out, "--set", "Block Size"}, 2, "--set \"Block Size\": expected NAME=VALUE"},
        {{"render", in, dir / "o_%d.png", "--frames", "5-4"}, 2, "--frames \"5-4\": the range holds no frames"},
        {{"render", in, dir / "o_%d.png", "--frames", "x"}, 2, "--frames \"x\": expected a range"},
        {{"render", in, dir / "o_%s.png", "--frames", "1-2"}, 2, "must be written %d or %0Nd"},
        {{"render", in, out, "--frames", "1-2"}, 2, "needs the frame number in its name"},
        {{"render", dir / "in_%04d.png", out}, 1, "no file of the sequence " + dir / "in_%04d.png" + " exists"},
        {{"render", dir / "in_%d/f.png", out}, 2, "has the frame number in a folder's name; give the frames with --frames"},
        {{"render", in, out, "--frame", "3", "--first-frame", "0"}, 2, "--first-frame numbers the frames of IN"},
        {{"render", in, out, "--first-frame", "-1"}, 2, "--first-frame \"-1\": expected a whole number from 0"},
        {{"render", in, dir / "nowhere/out.png"}, 1, "cannot write " + dir / "nowhere/out.png" + ": folder " +
                                                         dir / "nowhere" + " does not exist"},
        {{"render", in, dir / "folder.png"}, 1, "it is a folder"},
        {{"render", in, dir / "folder"}, 2, "has no extension to tell its format; the formats are png, jpg"},
        {{"render", in, out, "--depth", "12"}, 2, "--depth \"12\": expected 8 or 16"},
        {{"render", in, out, "--fps", "0"}, 2, "--fps \"0\": expected a frame rate above 0"},
        {{"render", in, out, "--frame", "1", "--time", "3"}, 2, "give one of them"},
        {{"render", in, out, "--frame", "2147483647", "--fps", "30000/1001"}, 2, "beyond the host's 32-bit time"},
        {{"render", in, out, "--bogus"}, 2, "unknown option --bogus"},
        {{"render", in}, 2, "render needs an input and an output file"},
        {{"render", in, out, "--json"}, 2, "--json is not an option of 'splintra render'"},
        {{"frobnicate"}, 2, "unknown command \"frobnicate\"; the commands are render, params, presets, about, "
                            "farm, frei0r-args and help"},
        {{}, 2, "no command given"},
        {{"render", in, out, "--plugin", dir / "nothing.so"}, 1, "cannot load plug-in " + dir / "nothing.so"},
        {{"render", in, out, "--plugin", in}, 1, "cannot load plug-in " + in + ": "},
        {{"render", in, out, "--plugin", SPLINTRA_REFUSES_ABOUT_PATH}, 1, "refused about (error 512)"},
        {{"render", in, out, "--plugin", SPLINTRA_REFUSES_RENDER_PATH}, 1,
         "the plug-in refused to render " + in + " (error 512)"},
        {{"about", "--plugin", SPLINTRA_REFUSES_ABOUT_PATH}, 1, "refused about (error 512)"},
        // Another build's plug-in: every command that reads values by the table's positions refuses it.
        {{"render", in, out, "--plugin", SPLINTRA_OTHER_TABLE_PATH}, 1,
         std::string(SPLINTRA_OTHER_TABLE_PATH) + " is not the plug-in this splintra was built with: parameter 3 "
         "\"Block Size\" takes 2 to 512, not 2 to 256"},
        {{"frei0r-args", "--plugin", SPLINTRA_OTHER_TABLE_PATH}, 1, "is not the plug-in this splintra was built with"},
        {{"params", "--plugin", SPLINTRA_OTHER_TABLE_PATH}, 1, "is not the plug-in this splintra was built with"},
    };
    for (const Case &c : cases) expect_refusal(dir, c.args, c.status, c.message, inputs);
}

TEST(CliErrors, AFailedRenderLeavesTheOldOutputUntouched) {
    ScratchFolder dir;
    write_image(dir / "in.png", busy_image(8, 8, 8));
    // The old file is deliberately not a picture, so its bytes can only match afterwards if the
    // tool left it alone.
    write_file(dir / "out.png", "previous picture");
    // The plug-in loads and refuses only when asked to render, so the failure comes late, when a
    // tool that opened its output early would already have emptied it.
    const CliRun run = run_cli(dir, {"render", dir / "in.png", dir / "out.png", "--plugin", SPLINTRA_REFUSES_RENDER_PATH});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir / "out.png"), "previous picture");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", "out.png"}));
}

}  // namespace
