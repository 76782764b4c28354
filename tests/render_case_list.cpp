/*
 * Builds the fixed list of frames to render and drives a renderer through it, writing one raw file
 * for each. The list starts from shared base settings, adds a few overrides for each case, and
 * generates the fill pattern and frame time cases in loops. The driver checks its argument and the
 * instruction level, calls start() once, then renders the cases in list order with a salt taken
 * from the position. The order is therefore part of the result: inserting a case shifts the source
 * picture of each one after it. The first failure ends the run with a message and a nonzero exit
 * code.
 */
#include "tests/render_case_list.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>

#include "render/cpu_features.h"

namespace splintra::testing {

namespace {

// Must stay above kEverything, whose initialiser copies it: constants in one source file are
// initialised from top to bottom.
const Settings kBusy = {{"Corrupt Amount", "85"}, {"Displacement Y", "40"}, {"Block Jitter", "45"}};

// Takes base by value, so the shared constant stays unchanged. The additions go at the end, and
// use_settings() applies entries in order, so they are set after those of base.
Settings with(Settings base, const Settings &more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// Turns on many passes at once, so that their order and interplay show in one picture as well as
// each alone.
const Settings kEverything =
    with(kBusy, {{"Block Shape", "Mixed"}, {"Pixelate Blocks", "50"}, {"Edge Decay", "40"}, {"Fill Pattern", "Scatter"},
                 {"Threshold", "20"}, {"Feather", "50"}, {"RGB Split/Enable", "on"}, {"Red Offset X", "9"},
                 {"Noise/Enable", "on"}, {"Chromatic Noise", "40"}, {"Temporal Freeze/Enable", "on"},
                 {"Seed Mode", "Auto (frame)"}, {"Opacity", "81"}});

}  // namespace

std::vector<Case> render_cases() {
    using enum PixelDepth;
    // The fields are name, width, height, depth, row padding, time, time step and settings. These
    // 26 cases take salts 1 to 26. An empty settings list leaves the controls at their defaults.
    std::vector<Case> out = {
        {"defaults-8", 37, 23, Eight, 0, 0, 1, {}},
        {"defaults-16", 37, 23, Deep, 0, 0, 1, {}},
        {"busy-8-padded", 61, 45, Eight, 12, 0, 1, kBusy},
        {"busy-16-padded", 61, 45, Deep, 24, 0, 1, kBusy},
        {"tiny-blocks-16", 19, 13, Deep, 0, 0, 1, with(kBusy, {{"Block Size", "2"}})},
        {"huge-blocks-8", 53, 31, Eight, 0, 0, 1,
         {{"Block Size", "256"}, {"Corrupt Amount", "100"}, {"Displacement X", "1000"}}},
        {"h-strips-8", 47, 29, Eight, 0, 0, 1,
         with(kBusy, {{"Block Shape", "H-Strips"}, {"Block Aspect", "5"}})},
        {"v-columns-16", 47, 29, Deep, 8, 0, 1,
         with(kBusy, {{"Block Shape", "V-Columns"}, {"Block Aspect", "16"}})},
        {"mixed-8", 47, 29, Eight, 0, 0, 1, with(kBusy, {{"Block Shape", "Mixed"}})},
        {"pixelate-decay-8", 45, 33, Eight, 0, 0, 1,
         with(kBusy, {{"Pixelate Blocks", "60"}, {"Edge Decay", "70"}})},
        {"pixelate-decay-16", 45, 33, Deep, 0, 0, 1,
         with(kBusy, {{"Pixelate Blocks", "35"}, {"Edge Decay", "100"}})},
        {"global-pixelate-8", 41, 27, Eight, 4, 0, 1,
         with(kBusy, {{"Global Pixelate", "on"}, {"Global Pix Size", "5"}})},
        {"global-pixelate-16", 41, 27, Deep, 0, 0, 1,
         {{"Global Pixelate", "on"}, {"Global Pix Size", "128"}, {"Corruption/Enable", "off"}}},
        {"luma-gate-8", 43, 37, Eight, 0, 0, 1,
         with(kBusy, {{"Threshold", "40"}, {"Feather", "30"}})},
        {"luma-gate-inverted-16", 43, 37, Deep, 0, 0, 1,
         with(kBusy, {{"Threshold", "55"}, {"Feather", "10"}, {"Invert", "on"}})},
        {"rgb-split-8", 39, 25, Eight, 0, 0, 1,
         with(kBusy, {{"RGB Split/Enable", "on"}, {"Red Offset X", "-7"}, {"Green Offset Y", "200"},
                      {"Blue Offset X", "13"}, {"Blue Offset Y", "-200"}})},
        {"rgb-split-16", 39, 25, Deep, 0, 0, 1,
         with(kBusy, {{"RGB Split/Enable", "on"}, {"Red Offset Y", "5"}, {"Green Offset X", "-3"}})},
        {"noise-8", 35, 21, Eight, 0, 0, 1,
         {{"Noise/Enable", "on"}, {"Luminance Noise", "80"}, {"Chromatic Noise", "60"}}},
        {"noise-16", 35, 21, Deep, 16, 0, 1,
         {{"Noise/Enable", "on"}, {"Luminance Noise", "100"}, {"Chromatic Noise", "100"}}},
        {"freeze-static-16", 49, 35, Deep, 0, 12, 1,
         with(kBusy, {{"Temporal Freeze/Enable", "on"}, {"Freeze Strength", "90"}})},
        {"freeze-moving-8", 49, 35, Eight, 0, 12, 1,
         with(kBusy, {{"Temporal Freeze/Enable", "on"}, {"Mode", "Freeze Moving"},
                      {"Motion Threshold", "10"}})},
        {"opacity-8", 33, 19, Eight, 0, 0, 1, with(kBusy, {{"Opacity", "37"}})},
        {"opacity-16", 33, 19, Deep, 0, 0, 1,
         with(kBusy, {{"Opacity", "63"}, {"Noise/Enable", "on"}})},
        {"show-mask-8", 33, 19, Eight, 0, 0, 1, with(kBusy, {{"Output Mode", "Show Mask"}})},
        {"corrupt-only-16", 33, 19, Deep, 8, 0, 1, with(kBusy, {{"Output Mode", "Corrupt Only"}})},
        {"everything-16", 101, 77, Deep, 40, 5, 1, kEverything},
    };
    // Twelve cases, fill-Cross-8 to fill-Scatter-16, with salts 27 to 38. Neither 45 nor 31 is a
    // multiple of the block size 12, so the grid does not fit the frame evenly.
    for (const char *pattern : {"Cross", "Diamond", "Checkerboard", "Dot", "Outline", "Scatter"})
        for (PixelDepth depth : {Eight, Deep})
            out.push_back({std::string("fill-") + pattern + (depth == Deep ? "-16" : "-8"), 45, 31, depth, 0,
                           0, 1,
                           with(kBusy, {{"Block Size", "12"}, {"Fill Pattern", pattern},
                                        {"Fill Density", "55"}})});
    // "Auto (frame)" takes its seed from the frame index, the time over the step.
    const std::pair<A_long, A_long> times[] = {{0, 1}, {1, 1}, {7, 1}, {250, 1}, {300, 100}, {9, 0}};
    // Twelve more cases, salts 39 to 50. Time 300 over step 100 is frame 3, while the last pair
    // has a step of 0, by which the time cannot be divided. Time and step both go into the name,
    // which keeps the file names distinct.
    for (const auto &[time, step] : times)
        for (PixelDepth depth : {Eight, Deep})
            out.push_back({"auto-t" + std::to_string(time) + "-s" + std::to_string(step) +
                               (depth == Deep ? "-16" : "-8"),
                           29, 17, depth, 0, time, step, with(kBusy, {{"Seed Mode", "Auto (frame)"}})});
    // Appended last: a case's picture is salted by its place in this list.
    out.push_back({"even-selection-8", 49, 35, Eight, 0, 0, 1,
                   with(kBusy, {{"Block Selection", "Even"}, {"Block Shape", "Mixed"}, {"Threshold", "30"},
                                {"Feather", "60"}, {"Temporal Freeze/Enable", "on"}, {"Output Mode", "Show Mask"}})});
    // Salt 52, right after its 8-bit companion at 51. The two differ in more than depth, so their
    // outputs are not meant to match each other.
    out.push_back({"even-selection-16", 49, 35, Deep, 8, 0, 1,
                   with(kBusy, {{"Block Selection", "Even"}, {"Block Size", "5"}, {"Temporal Freeze/Enable", "on"},
                                {"Mode", "Freeze Moving"}, {"Freeze Strength", "50"}})});
    // Float pictures, some of their channels outside [0, 1] (fill_busy),
    // through each pass.
    const Case floats[] = {
        {"defaults-float", 37, 23, Float, 0, 0, 1, {}},
        {"busy-float-padded", 61, 45, Float, 20, 0, 1, kBusy},
        {"pixelate-decay-float", 45, 33, Float, 0, 0, 1, with(kBusy, {{"Pixelate Blocks", "60"}, {"Edge Decay", "70"}})},
        {"fill-Outline-float", 45, 31, Float, 0, 0, 1,
         with(kBusy, {{"Block Size", "12"}, {"Fill Pattern", "Outline"}, {"Fill Density", "55"}})},
        {"fill-Scatter-float", 45, 31, Float, 0, 0, 1,
         with(kBusy, {{"Block Size", "12"}, {"Fill Pattern", "Scatter"}, {"Fill Density", "55"}})},
        {"global-pixelate-float", 41, 27, Float, 4, 0, 1,
         with(kBusy, {{"Global Pixelate", "on"}, {"Global Pix Size", "5"}})},
        {"luma-gate-inverted-float", 43, 37, Float, 0, 0, 1,
         with(kBusy, {{"Threshold", "55"}, {"Feather", "10"}, {"Invert", "on"}})},
        {"rgb-split-float", 39, 25, Float, 0, 0, 1,
         with(kBusy, {{"RGB Split/Enable", "on"}, {"Red Offset X", "-7"}, {"Green Offset Y", "200"}})},
        {"noise-float", 35, 21, Float, 16, 0, 1,
         {{"Noise/Enable", "on"}, {"Luminance Noise", "100"}, {"Chromatic Noise", "60"}}},
        {"freeze-moving-float", 49, 35, Float, 0, 12, 1,
         with(kBusy, {{"Temporal Freeze/Enable", "on"}, {"Mode", "Freeze Moving"}, {"Motion Threshold", "10"}})},
        {"opacity-float", 33, 19, Float, 0, 0, 1, with(kBusy, {{"Opacity", "63"}, {"Noise/Enable", "on"}})},
        {"show-mask-float", 33, 19, Float, 0, 0, 1, with(kBusy, {{"Output Mode", "Show Mask"}})},
        {"corrupt-only-float", 33, 19, Float, 8, 0, 1, with(kBusy, {{"Output Mode", "Corrupt Only"}})},
        {"auto-t7-float", 29, 17, Float, 0, 7, 1, with(kBusy, {{"Seed Mode", "Auto (frame)"}})},
        {"everything-float", 101, 77, Float, 40, 5, 1, kEverything},
    };
    // The float cases take salts 53 to 67, which leaves the pictures of the earlier cases as they
    // are. A new case belongs after these.
    out.insert(out.end(), std::begin(floats), std::end(floats));
    return out;
}

int run_render_cases(int argc, char **argv, const char *program, const std::function<RenderCase()> &start) {
    // Exactly one argument is accepted, the output folder. A wrong call returns 2, which a script
    // can tell from the 1 of a failed run.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", program);
        return 2;
    }
    // A level setting the render cannot follow would render at another.
    if (const std::string problem = isa_setting_problem(); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    // Covers loading and rendering alike, so an exception from start(), from building a world or
    // from a render becomes a message and exit code 1.
    try {
        // Called once, and the returned function serves all the cases. Whatever it holds on to
        // lives from case to case, so each render has to set its controls afresh.
        const RenderCase render = start();
        const std::vector<Case> all = render_cases();
        // Counts by index because the salt is the position plus one.
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Case &c = all[i];
            // A new world for each case, so no output carries over from the one before. The row
            // length is the pixels plus the padding: busy-8-padded has 61 * 4 + 12 = 256 bytes a
            // row.
            host::World dst(c.width, c.height, c.depth, c.width * pixel_bytes(c.depth) + c.pad);
            // Any nonzero code stops the run before this case's file is opened. Files of earlier
            // cases stay in the folder.
            if (const int err = render(c, static_cast<uint32_t>(i + 1), dst)) {
                std::fprintf(stderr, "%s: render failed with error %d\n", c.name.c_str(), err);
                return 1;
            }
            // The folder must already exist, as opening a stream does not create it. Case names
            // serve as file names, so a repeated name would overwrite the earlier output.
            const std::string path = std::string(argv[1]) + "/" + c.name + ".raw";
            // Binary mode matters on Windows, where text mode would write each byte 10 as 13 10
            // and make the files differ.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char *>(dst.bytes()), static_cast<std::streamsize>(dst.size_bytes()));
            // One check covers a failed open, a failed write and a failed flush, as the stream
            // keeps its error state. Without the flush, an error in the last buffered bytes would
            // surface only in the destructor, unreported.
            if (!out.flush()) {
                std::fprintf(stderr, "%s: cannot write %s\n", c.name.c_str(), path.c_str());
                return 1;
            }
        }
        // The level the render chose, as the plug-in chooses it on this
        // processor with this environment: the scripts check it.
        std::printf("%zu cases rendered at level %s\n", all.size(), isa_name(render_isa()));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace splintra::testing
