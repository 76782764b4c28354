// The splintra executable as a tool people keep: control help, friendlier
// names and the hints for the usual stumbles, keys over frames, presets,
// --no-overwrite and a program copied out of its build folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/media_files.h"
#include "params/param_table.h"
#include "tests/cli_support.h"
#include "tests/json_lite.h"

namespace {

using splintra::cli::write_image;
using namespace splintra::testing;
namespace params = splintra::params;

// Works on its own copy of a, so one argument list can serve many runs. b goes last, and that
// order counts, since a later setting can win over an earlier one.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs of words become single spaces, so wrapped text compares with one line.
std::string one_line(const std::string &text) {
    // Spaces and newlines at the start are dropped, but a run at the end leaves one space: "  a\n
    // b\n" becomes "a b ". Tabs are kept as they are.
    std::string out;
    for (const char c : text) {
        const bool space = c == ' ' || c == '\n';
        if (!space) out += c;
        else if (!out.empty() && out.back() != ' ') out += ' ';
    }
    return out;
}

// The bytes splintra writes for one still, or "" with the error shown.
std::string rendered(const ScratchFolder &dir, const std::vector<std::string> &extra) {
    // in.png must exist in dir beforehand. out.png is written over by each call, but the bytes are
    // returned as a string, so the results of two calls can be compared.
    const CliRun run = run_cli(dir, plus({"render", dir / "in.png", dir / "out.png"}, extra));
    EXPECT_EQ(run.status, 0) << run.err;
    // A failed run may leave the out.png of an earlier call behind, and reading it would pass off
    // old bytes as this result.
    return run.status == 0 ? read_file(dir / "out.png") : std::string();
}

TEST(CliControlHelp, ParamsJsonAndHelpNameCarryEveryDescription) {
    ScratchFolder dir;
    const CliRun table = run_cli(dir, {"params"});
    ASSERT_EQ(table.status, 0) << table.err;
    // The table wraps long descriptions, so they are looked for in the flattened text.
    const std::string flat = one_line(table.out);
    EXPECT_EQ(table.out.find("Index"), std::string::npos);  // the host's index means nothing on a command line
    EXPECT_NE(table.out.find("help NAME"), std::string::npos);
    const CliRun json_run = run_cli(dir, {"params", "--json"});
    ASSERT_EQ(json_run.status, 0) << json_run.err;
    namespace json = splintra::testing::json;
    const json::Value doc = json::parse(json_run.out);
    std::size_t described = 0;
    for (const json::Value &c : doc["controls"].array) {
        // The index in the JSON picks the row in kTable, so the program's output is checked
        // against the very texts it should be built from.
        const params::Row &row = params::kTable[static_cast<std::size_t>(c["index"].number)];
        SCOPED_TRACE(c["set_name"].string);
        EXPECT_EQ(c["description"].string, row.help);
        EXPECT_EQ(c["unit"].string, row.unit);
        EXPECT_NE(flat.find(std::string(row.help)), std::string::npos);
        // An empty description passes the search above, as an empty string is found in any text.
        // Only rows with a text are counted here.
        described += !row.help.empty();
    }
    // Without this total, an empty or shortened list of controls would pass the loop unnoticed.
    // Describing one more control means raising the number.
    EXPECT_EQ(described, 36u);

    // What users took for broken controls is what `help NAME` must tell them.
    const std::pair<std::vector<std::string>, const char *> topics[] = {
        {{"RGB Split/Enable"}, "Acts inside corrupted blocks only: needs Corruption on"},
        {{"temporal freeze/enable"}, "Needs Corruption on"},
        {{"Seed"}, "Unused in Auto (frame)"},
        {{"Fill", "Density"}, "Does nothing with Solid"},
        {{"Motion Threshold"}, "compares a cell's centre with its top-left corner inside one frame (no earlier frame is kept)"},
        {{"Displacement X"}, "slider, in px; valid 0..1000, slider 0..500; default 80"},
        {{"Seed Mode"}, "choices: 1 Manual, 2 Auto (frame)"},
        {{"Block Size"}, "--set \"Block Size=2@0,128@24\""},
        {{"luma", "gating"}, "Invert (group \"Luma Gating\") checkbox; default off"},  // a group: all of it
    };
    for (const auto &[words, text] : topics) {
        SCOPED_TRACE(words.front());
        // Each word is an argument of its own, so "Fill" and "Density" must be joined by the
        // program before it can find the control.
        const CliRun run = run_cli(dir, plus({"help"}, words));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(one_line(run.out).find(text), std::string::npos) << run.out;
    }
    // help accepts both commands and parameters, so a word that is neither gets one message that
    // covers both and lists the commands.
    const CliRun unknown = run_cli(dir, {"help", "paint"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("no command of that name (render, params, presets, about, farm, frei0r-args and help) "
                               "and "
                               "unknown parameter \"paint\""),
              std::string::npos)
        << unknown.err;
}

TEST(CliFriendlyNames, ShortSpellingsRenderAsTheFullOnes) {
    ScratchFolder dir;
    write_image(dir / "in.png", busy_image(24, 16, 8));
    const std::pair<std::string, std::string> same[] = {
        {"Seed Mode=Auto", "Seed Mode=Auto (frame)"},
        {"Block Shape=h-str", "Block Shape=H-Strips"},
        {"fill pattern=CHECK", "Fill Pattern=Checkerboard"},
        {"Output Mode=show", "Output Mode=Show Mask"},
    };
    for (const auto &[short_form, full] : same) {
        SCOPED_TRACE(short_form);
        // Ends in an open --set that the spelling under test completes. Corrupt Amount=80 is there
        // so that blocks are corrupted and a shape, pattern or mask has something to show.
        const std::vector<std::string> base{"--frame", "3", "--set", "Corrupt Amount=80", "--set"};
        const std::string a = rendered(dir, plus(base, {short_form})), b = rendered(dir, plus(base, {full}));
        // Two failed renders would both be empty and so compare equal; this keeps them from
        // counting as a match.
        EXPECT_FALSE(a.empty());
        EXPECT_EQ(a, b);
        EXPECT_NE(a, rendered(dir, {"--frame", "3", "--set", "Corrupt Amount=80"}));  // the setting did something
    }
}

TEST(CliFriendlyNames, EachStumbleGetsAHintAndNothingIsWritten) {
    ScratchFolder dir;
    write_image(dir / "in.png", busy_image(8, 8, 8));
    // The bad line is the second one, so the expected message has to carry :2 after the file's
    // name.
    write_file(dir / "bad.txt", "Seed=3\nBlock Size 8\n");
    // The name holds a newline and a terminal escape. Shown raw, it would break the message over
    // two lines, so the expected text spells both out as \n and \x1b.
    write_file(dir / "odd\n\x1b[2Jname.txt", "Block Size 8\n");
    // The length is given because a string built from a plain literal ends at the NUL. It counts 7
    // for the first line, 5 for Block, 1 for the NUL and 7 for the rest, 20 in all.
    write_file(dir / "nul.txt", std::string("Seed=3\nBlock\0Size=8\n", 20));
    std::string big;
    while (big.size() <= (1u << 20)) big += "# padding to over a megabyte\n";
    // Comments and one good setting make the text itself a valid preset, which leaves its size as
    // the only ground for refusing it.
    write_file(dir / "big.txt", big + "Seed=3\n");
    // Nothing ever writes to this pipe, so a plain open for reading would wait for good. The
    // program has to learn what kind of file it is before it tries to read.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string yours = dir / "config/splintra/presets";
    std::filesystem::create_directories(yours);
    // The near match for the misspelt vhs-grian below.
    write_file(yours + "/vhs-grain.txt", "Seed=3\n");
    // Kept in a named object so that the setting lasts for all the runs below; the expected
    // messages name this folder as the first place searched.
    const splintra::testing::ScopedEnvironment config("XDG_CONFIG_HOME", (dir / "config").c_str());
    // Where the build folder's program looks for installed presets, named without "..".
    const std::string installed =
        (std::filesystem::path(SPLINTRA_CLI_PATH).parent_path() / "../share/splintra/presets").lexically_normal();
    // Taken once all input files exist, as each run is compared with this list.
    const std::vector<std::string> inputs = dir.entries();
    const std::string in = dir / "in.png", out = dir / "out.png";
    struct Case {
        std::vector<std::string> args;  // after "render IN OUT"
        // 2 where the command line or the text of a preset is wrong, 1 where the preset cannot be
        // found or read as a file.
        int status;
        // Only part of the line is expected here, as the full text may have more before or after
        // it.
        std::string message;
    };
    // Each string is one argument. "Block", "Size=8" is therefore what arrives when the quotes are
    // left out in a shell, and a quote mark inside a string is a character of the name or value
    // itself.
    const Case cases[] = {
        {{"--set", "RGB Split=on"}, 2, "--set: \"RGB Split\" is a group; did you mean \"RGB Split/Enable\"?"},
        {{"--set", "noise=on"}, 2, "\"Noise\" is a group; did you mean \"Noise/Enable\"?"},
        {{"--set", "Luma Gating=50"}, 2, "\"Luma Gating\" is a group; set one of its controls: \"Threshold\", \"Feather\" or \"Invert\""},
        {{"--set", "Block", "Size=8"}, 2, "--set \"Block\": a name with spaces needs quotes around the whole setting: --set \"Block Size=8\""},
        {{"--set", "Output Mode=Show", "Mask"}, 2, "unexpected argument \"Mask\"; a value with spaces needs quotes around the whole setting: --set \"Output Mode=Show Mask\""},
        {{"--set", "\"Block Size\"=8"}, 2, "leave quote marks out of it"},
        {{"--set", "Seed Mode=\"Auto (frame)"}, 2, "\"Seed Mode\": \"\"Auto (frame)\" is not one of 1 \"Manual\", 2 \"Auto (frame)\"; leave quote marks out"},
        {{"--set", "Fill Pattern=c"}, 2, "\"Fill Pattern\": \"c\" could be any of 2 \"Cross\", 4 \"Checkerboard\""},
        {{"--set", "Corrupt Amount=0@0,200@12"}, 2, "--set: \"Corrupt Amount\": 200 is outside the valid range 0 to 100"},
        {{"--set", "Corrupt Amount=0@5,9@2"}, 2, "frame 2 does not come after frame 5"},
        {{"--preset", dir / "bad.txt"}, 2, dir / "bad.txt" + ":2: \"Block Size 8\": expected NAME=VALUE"},
        {{"--preset", dir / "none.txt"}, 1, "cannot read preset " + dir / "none.txt" + ": No such file or directory"},
        {{"--preset", "no-such-look"}, 1, "cannot read preset no-such-look: no such file, and no preset of that name in " +
                                              yours + " or " + installed + "; 'splintra presets' lists them"},
        {{"--preset", "vhs-grian"}, 1, "cannot read preset vhs-grian: no such file, and no preset of that name in " +
                                           yours + " or " + installed + "; did you mean \"vhs-grain\"?"},
        {{"--preset", dir.path().string()}, 1, "cannot read preset " + dir.path().string() + ": it is a folder"},
        {{"--preset", "/dev/zero"}, 1, "cannot read preset /dev/zero: it is no regular file"},
        {{"--preset", dir / "fifo"}, 1, "cannot read preset " + dir / "fifo" + ": it is no regular file"},
        {{"--preset", dir / "big.txt"}, 1, "cannot read preset " + dir / "big.txt" + ": it is larger than 1 MB"},
        {{"--preset", dir / "nul.txt"}, 2, dir / "nul.txt" + ":2: a NUL byte; a preset is a text file"},
        {{"--preset", dir / "gone\x1b[2J\nlook.txt"}, 1, "cannot read preset " + dir / "gone\\x1b[2J\\nlook.txt: No such file"},
        {{"--preset", "look\x1b[2J\n"}, 1, "cannot read preset look\\x1b[2J\\n: no such file"},
        {{"--preset", dir / "odd\n\x1b[2Jname.txt"}, 2, dir / "odd\\n\\x1b[2Jname.txt:1: \"Block Size 8\": expected NAME=VALUE"},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args) shown += " " + a;
        SCOPED_TRACE("splintra render IN OUT" + shown);
        const CliRun run = run_cli(dir, plus({"render", in, out}, c.args));
        EXPECT_EQ(run.status, c.status);
        // Searching backwards from position 0 can match at the very start only, so this asks
        // whether the text begins with the prefix.
        EXPECT_EQ(run.err.rfind("splintra: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The first newline must be the last character, which also catches a raw newline from a
        // file name. Empty output would slip through, as both sides then wrap to the same value,
        // but the prefix check has already failed it.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        // Neither an output nor a leftover partial file may appear, and no input may go missing.
        EXPECT_EQ(dir.entries(), inputs);
    }
}

TEST(CliNotes, AControlHeldInertByAnotherIsNamedOnStderr) {
    ScratchFolder dir;
    write_image(dir / "in.png", busy_image(8, 8, 8));
    struct Case {
        std::vector<std::string> settings;
        std::string err;
    };
    const std::string note = "splintra: note: ";
    // err is the whole of stderr and not a part of it, so an extra note, a missing one or another
    // order fails. The last three cases expect silence.
    const Case cases[] = {
        {{"RGB Split/Enable=on", "Corruption/Enable=off"},
         note + "\"RGB Split/Enable\" changes nothing while \"Corruption/Enable\" is off; it acts inside corrupted "
                "blocks only\n"},
        {{"Temporal Freeze/Enable=on", "Corrupt Amount=0"},
         note + "\"Temporal Freeze/Enable\" changes nothing while \"Corrupt Amount\" is 0: no block is corrupted\n"},
        {{"Seed Mode=auto", "Seed=7"},
         note + "\"Seed\" changes nothing while \"Seed Mode\" is \"Auto (frame)\", which makes a seed of its own "
                "from each frame's number\n"},
        {{"Fill Density=20", "Red Offset Y=3"},
         note + "\"Fill Density\" changes nothing while \"Fill Pattern\" is \"Solid\"\n" + note +
             "\"Red Offset Y\" changes nothing while \"RGB Split/Enable\" is off\n"},
        {{"Chromatic Noise=9", "Global Pix Size=4", "Invert=on", "Motion Threshold=5"},
         note + "\"Chromatic Noise\" changes nothing while \"Noise/Enable\" is off\n" + note +
             "\"Global Pix Size\" changes nothing while \"Global Pixelate\" is off\n" + note +
             "\"Invert\" changes nothing while \"Threshold\" is 0, which turns luma gating off\n" + note +
             "\"Motion Threshold\" changes nothing while \"Temporal Freeze/Enable\" is off\n"},
        // Nothing to say when the other control lets it act, or when keys may change either.
        {{"Seed=7", "Fill Pattern=Dot", "Fill Density=20", "Noise/Enable=on", "Chromatic Noise=9"}, ""},
        {{"Seed Mode=auto", "Seed=1@0,5@3"}, ""},
        {{"Seed Mode=Manual@0,auto@5", "Seed=7"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings.front());
        std::vector<std::string> args{"render", dir / "in.png", dir / "out.png"};
        // Each setting gets a --set of its own, in the order listed.
        for (const std::string &s : c.settings) args = plus(args, {"--set", s});
        const CliRun run = run_cli(dir, args);
        // A note is advice and not an error: the render still succeeds.
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, c.err);
        // Repeats the same command, writing over out.png, to show that --quiet silences the notes.
        EXPECT_EQ(run_cli(dir, plus(args, {"--quiet"})).err, "");
    }
}

TEST(CliKeys, EachFrameGetsItsKeyedValuesWhateverElseIsRendered) {
    ScratchFolder dir;
    write_image(dir / "in.png", busy_image(40, 24, 8));
    // Plain keys on a number are blended, so 0@0,100@4 rises by 25 a frame, while hold: keeps a
    // value until the next key. A checkbox switches at its key.
    const std::vector<std::string> keys{"--set", "Corrupt Amount=0@0,100@4", "--set", "Seed=hold:1@0,9@3",
                                        "--set", "RGB Split/Enable=off@0,on@2", "--set", "Red Offset X=-9@1,-4@3"};
    // The range starts before the first key of Red Offset X and runs one frame past the last key
    // of Corrupt Amount, so the values outside the keys are tested too.
    const CliRun run = run_cli(dir, plus({"render", dir / "in.png", dir / "seq_%d.png", "--frames", "0-5"}, keys));
    ASSERT_EQ(run.status, 0) << run.err;
    // Worked by hand: amount 0, 25, 50, 75, 100, 100; seed held at 1 until 3;
    // the offset -9 up to frame 1, -6.5 at frame 2 (rounded away from zero: -7).
    const std::vector<std::string> by_hand[] = {
        {"Corrupt Amount=0", "Seed=1", "Red Offset X=-9"},
        {"Corrupt Amount=25", "Seed=1", "Red Offset X=-9"},
        {"Corrupt Amount=50", "Seed=1", "RGB Split/Enable=on", "Red Offset X=-7"},
        {"Corrupt Amount=75", "Seed=9", "RGB Split/Enable=on", "Red Offset X=-4"},
        {"Corrupt Amount=100", "Seed=9", "RGB Split/Enable=on", "Red Offset X=-4"},
        {"Corrupt Amount=100", "Seed=9", "RGB Split/Enable=on", "Red Offset X=-4"},
    };
    for (int frame = 0; frame <= 5; ++frame) {
        SCOPED_TRACE(frame);
        // The frame number is the same on both sides, which leaves the values as the only thing
        // that could differ.
        std::vector<std::string> flat{"--frame", std::to_string(frame)};
        // Frames 0 and 1 leave RGB Split/Enable out, which amounts to the keyed off, as the
        // control is off by default.
        for (const std::string &s : by_hand[frame]) flat = plus(flat, {"--set", s});
        const std::string keyed = read_file(dir / ("seq_" + std::to_string(frame) + ".png"));
        EXPECT_EQ(keyed, rendered(dir, flat));
        // One frame alone gets the same values as inside the sequence.
        EXPECT_EQ(keyed, rendered(dir, plus({"--frame", std::to_string(frame)}, keys)));
    }
}

TEST(CliPresets, FilesCountInOrderWithSetAndSaveReadsBack) {
    ScratchFolder dir;
    write_image(dir / "in.png", busy_image(32, 20, 8));
    // Brings together what a preset may hold: a comment line, a blank line, spaces around the
    // equals sign, a comment after a value and a setting with keys.
    write_file(dir / "look.txt",
               "# strips with a split\nBlock Shape=H-Strips\nCorrupt Amount = 90\n\nRGB Split/Enable=on  # on\n"
               "Red Offset X=6\nSeed=0@0,100@10\n");
    // The same settings as flags, in the same order. At frame 4 the keyed seed is 40, four tenths
    // of the way from 0 to 100.
    const std::vector<std::string> flags{"--set", "Block Shape=H-Strips", "--set", "Corrupt Amount=90",
                                         "--set", "RGB Split/Enable=on", "--set", "Red Offset X=6",
                                         "--set", "Seed=0@0,100@10", "--frame", "4"};
    const std::string by_flags = rendered(dir, flags);
    EXPECT_EQ(rendered(dir, {"--preset", dir / "look.txt", "--frame", "4"}), by_flags);
    // A later --set wins over the preset, an earlier one loses to it.
    const std::string reseeded = rendered(dir, plus(flags, {"--set", "Seed=5"}));
    // The new seed has to change the picture, or the two order checks below would pass whichever
    // setting won.
    EXPECT_NE(reseeded, by_flags);
    EXPECT_EQ(rendered(dir, {"--preset", dir / "look.txt", "--set", "Seed=5", "--frame", "4"}), reseeded);
    EXPECT_EQ(rendered(dir, {"--set", "Seed=5", "--preset", dir / "look.txt", "--frame", "4"}), by_flags);

    // params with --save writes settings and not an image, merging the preset with the --set after
    // it. Nothing goes to stdout when the target is a file.
    const CliRun save = run_cli(dir, {"params", "--preset", dir / "look.txt", "--set", "Edge Decay=30", "--save",
                                      dir / "saved.txt"});
    ASSERT_EQ(save.status, 0) << save.err;
    EXPECT_EQ(save.out, "");
    const std::string saved = read_file(dir / "saved.txt");
    // The newlines on both sides demand the whole line. The keys must be saved as keys: a single
    // value worked out for one frame would lose the rest of the motion.
    EXPECT_NE(saved.find("\nSeed=0@0,100@10\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nEdge Decay=30\n"), std::string::npos) << saved;
    // Rendering the saved file closes the circle: it must give the same bytes as the flags it was
    // made from.
    EXPECT_EQ(rendered(dir, {"--preset", dir / "saved.txt", "--frame", "4"}),
              rendered(dir, plus(flags, {"--set", "Edge Decay=30"})));
    // An existing file is replaced only with --force.
    const std::vector<std::string> again{"params", "--set", "Seed=77", "--save", dir / "saved.txt"};
    const CliRun kept = run_cli(dir, again);
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "splintra: not writing " + dir / "saved.txt" + ": it exists; --force replaces it\n");
    // A refusal must leave the old file untouched, down to the last byte.
    EXPECT_EQ(read_file(dir / "saved.txt"), saved);
    const CliRun forced = run_cli(dir, plus(again, {"--force"}));
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(read_file(dir / "saved.txt").find("\nSeed=77\n"), std::string::npos);
    // --force means something only together with --save, so alone it is a usage error.
    EXPECT_EQ(run_cli(dir, {"params", "--force"}).status, 2);
    const CliRun to_stdout = run_cli(dir, {"params", "--save", "-"});
    EXPECT_EQ(to_stdout.status, 0);
    // Nothing was set in this run, so the line shows that defaults are written out as well.
    EXPECT_NE(to_stdout.out.find("\nBlock Size=16\n"), std::string::npos);
    // Settings without --save would have no effect on a listing, so they are refused rather than
    // ignored.
    const CliRun listing = run_cli(dir, {"params", "--set", "Seed=3"});
    EXPECT_EQ(listing.status, 2);
    EXPECT_NE(listing.err.find("with params they go with --save FILE"), std::string::npos) << listing.err;
}

TEST(CliNoOverwrite, AnExistingOutputStopsTheRenderBeforeAnyFrame) {
    ScratchFolder dir;
    write_image(dir / "in.png", busy_image(8, 8, 8));
    // The lowest frame in the range whose file exists is named, escaped like
    // every name; a range of a hundred million frames costs one listing.
    const struct {
        std::vector<std::string> extra;
        // existing is the name on disk, shown the same name as the message spells it. They differ
        // only in the case with a newline.
        std::string existing, shown;
    } cases[] = {
        {{"--frames", "1-4", "-n"}, "out_3.png", "out_3.png"},
        {{"--frames", "1-4", "--no-overwrite"}, "out_3.png", "out_3.png"},
        {{"--frames", "0-99999999", "-n"}, "out_99999999.png", "out_99999999.png"},
        {{"--frames", "2-3", "-n"}, "new\nline_2.png", "new\\nline_2.png"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.existing + " " + c.extra.back());
        const std::string &name = c.existing;
        // Turns the existing name into the output pattern by keeping all up to the underscore:
        // out_3.png gives out_%d.png, so frame 3 of the range meets the file.
        const std::string out = name.substr(0, name.find('_') + 1) + "%d.png";
        write_file(dir / name, "kept");
        const CliRun run = run_cli(dir, plus({"render", dir / "in.png", dir / out}, c.extra), 60);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "splintra: not writing " + dir / c.shown + ": it exists (--no-overwrite)\n");
        // With frames 1 to 4 and out_3.png in the way, out_1.png and out_2.png must be missing
        // too: the check comes before the first frame and not when the clash is reached.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.png", name}));
        EXPECT_EQ(read_file(dir / name), "kept");
        // The next case expects only in.png and its own file, and a leftover would show in its
        // listing.
        std::filesystem::remove(dir / name);
    }
    // With nothing in the way, -n must not hinder a normal render.
    const CliRun fresh = run_cli(dir, {"render", dir / "in.png", dir / "new.png", "-n"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    // A PNG file starts with one byte outside ASCII and then the letters PNG, hence the offset of
    // 1.
    EXPECT_EQ(read_file(dir / "new.png").substr(1, 3), "PNG");
}

// The program and plug-in copied into bin/ and lib/splintra/ of dir, as an
// install lays them out; the program's path.
std::string installed_program(const ScratchFolder &dir, bool with_plugin) {
    namespace fs = std::filesystem;
    // Folders are made first, as copy_file does not create them. Call this once per folder, since
    // copy_file throws if the target already exists.
    fs::create_directories(dir.path() / "bin");
    fs::copy_file(SPLINTRA_CLI_PATH, dir / "bin/splintra");
    // Leaving the plug-in out gives the state of a program copied on its own, which the caller can
    // complete later.
    if (with_plugin) {
        fs::create_directories(dir.path() / "lib/splintra");
        fs::copy_file(SPLINTRA_PLUGIN_PATH, dir / "lib/splintra/Splintra.so");
    }
    return dir / "bin/splintra";
}

TEST(CliInstallTree, ACopiedProgramSaysWhereItLookedAndRunsFromAnInstallLayout) {
    ScratchFolder dir;
    namespace fs = std::filesystem;
    const std::string program = installed_program(dir, false);
    // Run from bin/ with no plug-in around. The message must name both places tried, one beside
    // the program and one in ../lib/splintra, with the .. left as it is.
    const CliRun lost = run_program(dir, program, {"params"});
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.err, "splintra: cannot find the plug-in Splintra.so: looked for " + dir / "bin/Splintra.so" +
                            " and " + dir / "bin/../lib/splintra/Splintra.so" +
                            "; install splintra with 'cmake --install' (or its package) instead of copying the "
                            "program, or give --plugin PATH\n");
    // Only files are added from here on. The same copied program must now find both the plug-in
    // and the preset from its own place.
    fs::create_directories(dir.path() / "lib/splintra");
    fs::copy_file(SPLINTRA_PLUGIN_PATH, dir / "lib/splintra/Splintra.so");
    fs::create_directories(dir.path() / "share/splintra/presets");
    write_file(dir / "share/splintra/presets/mask.txt", "Output Mode=Show Mask\n");
    write_image(dir / "in.png", busy_image(8, 8, 8));
    const CliRun found = run_program(dir, program, {"render", dir / "in.png", dir / "a.png", "--preset", "mask"});
    EXPECT_EQ(found.status, 0) << found.err;
    // rendered uses the program in the build folder and plain flags, so the copied one must match
    // it byte for byte. It writes out.png and leaves a.png alone.
    EXPECT_EQ(read_file(dir / "a.png"), rendered(dir, {"--set", "Output Mode=Show Mask"}));
}

TEST(CliPresets, FoundByNameInYourFolderThenTheInstalledOneAndListed) {
    ScratchFolder dir;
    namespace fs = std::filesystem;
    const std::string program = installed_program(dir, true);
    const std::string installed = dir / "share/splintra/presets";
    fs::create_directories(installed);
    // The comment on the first line serves as the description when presets are listed.
    write_file(installed + "/mask.txt", "# Mask: the corrupted cells in white\nOutput Mode=Show Mask\n");
    write_file(installed + "/split.txt", "# Split: red to the left\nRGB Split/Enable=on\nRed Offset X=-5\n");
    // Has no comment, so the listing shows its name alone.
    write_file(installed + "/plain.txt", "Seed=4\n");
    fs::create_directories(dir.path() / "home/.config/splintra/presets");
    // Sets no Red Offset X, unlike the installed split, so the picture tells which of the two was
    // read. The escape in its first line must come out spelled in the listing.
    write_file(dir / "home/.config/splintra/presets/split.txt", "# My split\x1b[2J\nRGB Split/Enable=on\n");
    write_image(dir / "in.png", busy_image(24, 16, 8));
    const std::string base = dir / "xdg/splintra/presets";
    fs::create_directories(base);
    // Adds a seed to what the installed mask sets, which again makes the two distinguishable by
    // their output.
    write_file(base + "/mask.txt", "# Seeded mask\nOutput Mode=Show Mask\nSeed=9\n");
    // Runs the installed copy, whose own place decides where installed presets are looked for. The
    // bytes are returned, so a later write to out.png does no harm.
    const auto with = [&](const std::string &preset) {
        const CliRun run = run_program(dir, program, {"render", dir / "in.png", dir / "out.png", "--preset", preset});
        EXPECT_EQ(run.status, 0) << preset << ": " << run.err;
        return read_file(dir / "out.png");
    };
    struct Case {
        const char *xdg;  // XDG_CONFIG_HOME, or none
        std::string preset;
        std::vector<std::string> same_as;  // the --set flags it gives
    };
    // Case keeps bare pointers into these strings, so they must outlive the cases.
    const std::string xdg = dir / "xdg", relative = "xdg";
    const Case cases[] = {
        {nullptr, "mask", {"--set", "Output Mode=Show Mask"}},  // ~/.config has no mask: the installed one
        {nullptr, "mask.txt", {"--set", "Output Mode=Show Mask"}},
        {nullptr, "split", {"--set", "RGB Split/Enable=on"}},  // ~/.config/.../split.txt hides the installed one
        {xdg.c_str(), "mask", {"--set", "Output Mode=Show Mask", "--set", "Seed=9"}},
        {xdg.c_str(), "split", {"--set", "RGB Split/Enable=on", "--set", "Red Offset X=-5"}},
        {relative.c_str(), "split", {"--set", "RGB Split/Enable=on"}},  // only an absolute path counts
    };
    // HOME points into the scratch folder so that presets of whoever runs the tests cannot join
    // in. XDG_CONFIG_HOME is unset for the runs after the loop.
    const splintra::testing::ScopedEnvironment home("HOME", (dir / "home").c_str()), no_xdg("XDG_CONFIG_HOME", nullptr);
    for (const Case &c : cases) {
        // Building a string from a null pointer is not allowed, so the unset case gets a word of
        // its own.
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + c.preset);
        // Lives for one pass. Afterwards the variable is unset again, which the messages expected
        // below the loop rely on.
        const splintra::testing::ScopedEnvironment config("XDG_CONFIG_HOME", c.xdg);
        // Both calls write out.png and may run in either order, but each returns its own bytes
        // before the other starts.
        EXPECT_EQ(with(c.preset), rendered(dir, c.same_as));
    }

    // The user's folder holds only split, so the suggestion mask has to come from the installed
    // one: near names are sought in both.
    const CliRun missing = run_program(dir, program, {"render", dir / "in.png", dir / "out.png", "--preset", "mask2"});
    EXPECT_EQ(missing.err, "splintra: cannot read preset mask2: no such file, and no preset of that name in " +
                               dir / "home/.config/splintra/presets" + " or " + installed + "; did you mean \"mask\"?\n");
    const CliRun listing = run_program(dir, program, {"presets"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    // Names are in alphabetical order within each folder. plain ends right after its name, and the
    // installed split stays listed but says that it is hidden.
    EXPECT_EQ(listing.out, "Presets for --preset NAME; a name in the first folder hides the same one in the second.\n\n" +
                               dir / "home/.config/splintra/presets" + ":\n"
                               "  split           My split\\x1b[2J\n\n" +
                               installed + ":\n"
                               "  mask            Mask: the corrupted cells in white\n"
                               "  plain\n"
                               "  split           Split: red to the left (hidden by yours)\n");
}

}  // namespace
