// One line of help per control, for the command line and the other host
// adapters that show text beside a control. The plug-in's own parameter
// records carry none of this: the compositing host shows only the names.
#pragma once

#include <array>
#include <string_view>

#include "params/param_table.h"

namespace splintra::params {

// Pairs each row of the parameter table with a unit and a line of help, built and checked entirely
// at compile time. The array is indexed by the same row numbers as the table, so a reader looks up
// a control's kind and its help with one index. A compile-time check then compares the two arrays
// row by row, so a control added without help stops the build. The views refer to string literals,
// which live as long as the program, so nothing is owned or freed.
struct ControlHelp {
    std::string_view unit;  // what a slider's number counts; empty for checkboxes and popups
    std::string_view text;  // what it does and what it needs, one line
};

// The lambda runs once, during compilation. Value-initialising the array gives every row two empty
// views, so rows that are not controls need no entry, and the assignments may come in any order
// because each names its row.
inline constexpr std::array<ControlHelp, kParamCount> kControlHelp = [] {
    std::array<ControlHelp, kParamCount> h{};
    h[kCorruptionEnable] = {"", "Switches the block corruption on: a grid of cells over the frame, a share of them redrawn "
                                "from shifted or swapped places. The other block controls, Luma Gating, RGB Split and "
                                "Temporal Freeze act only while it is on; Global Pixelate does not need it."};
    h[kBlockSize] = {"px", "Side of a grid cell in pixels. Block Jitter, Pixelate Blocks and Edge Decay are measured "
                           "in shares of it, and swapped blocks come from cells of this grid."};
    // At 30 the draws 0 to 29 corrupt a cell, 30 of the 100 possible values; 100 lies above the
    // highest draw, 99, so no cell is spared by its draw.
    h[kCorruptAmount] = {"%", "Share of the grid cells that are corrupted: each cell draws 0 to 99 and is corrupted "
                              "below this value (0 none, 100 every cell that passes Luma Gating)."};
    h[kDisplacementX] = {"px", "Farthest horizontal shift of a shifted block: each one moves by a random amount from "
                               "-X to +X pixels. About half the blocks swap with another cell instead and ignore it."};
    h[kDisplacementY] = {"px", "Farthest vertical shift of a shifted block, from -Y to +Y pixels (0 keeps shifts "
                               "horizontal). Swapped blocks ignore it."};
    // With Block Size 40 and Jitter 25 a cell moves at most 25 x 40 / 100 = 10 pixels each way.
    h[kBlockJitter] = {"% of Block Size", "Moves each cell off its grid place by a random amount up to Jitter x "
                                          "Block Size / 100 pixels each way, so cells overlap and break the grid."};
    // With Block Size 40 and Block Aspect 4, an H-Strip is 40 wide and 10 high, and a V-Column is
    // 10 wide and 40 high.
    h[kBlockShape] = {"", "Shape of the cells: Square; H-Strips, Block Size wide and Block Size / Block Aspect high; "
                          "V-Columns, the same upright; Mixed, one of the three at random per cell."};
    h[kBlockAspect] = {"ratio", "Thickness of H-Strips and V-Columns: Block Size / Aspect pixels, at least 1. No "
                                "effect with the Square shape."};
    // With Block Size 40 and Pixelate 50 the reading grid is 50 x 40 / 100 + 1 = 21 pixels. The
    // added 1 keeps small settings from giving a grid of zero.
    h[kPixelateBlocks] = {"% of Block Size", "Coarse pixels inside corrupted blocks: the source is read on a grid of "
                                             "Pixelate x Block Size / 100 + 1 pixels. 0 is off."};
    // The divisor is 200 because the unit is half a block: with Block Size 40, a value of 100
    // fades over 20 pixels, from the side to the centre, and 50 over 10.
    h[kEdgeDecay] = {"% of half a block", "Fades the rim of each corrupted block back to the unshifted picture over "
                                          "Edge Decay x Block Size / 200 pixels (at least the outer ring). 0 is off."};
    h[kGlobalPixelate] = {"", "Turns the whole frame into a mosaic of flat squares, under the corrupted blocks; works "
                              "with Corruption off too."};
    h[kGlobalPixSize] = {"px", "Side of a mosaic square of Global Pixelate, in pixels. Needs Global Pixelate on."};
    h[kFillPattern] = {"", "Which pixels of a corrupted block are redrawn: all (Solid), a Cross, Diamond or Dot "
                           "round its centre, a Checkerboard, an Outline along its sides, or a random Scatter."};
    h[kFillDensity] = {"%", "Size of the Fill Pattern's shape (bar thickness, radius, border width; finer squares "
                            "for Checkerboard) or, for Scatter, the share of pixels redrawn. Does nothing with Solid."};
    h[kThreshold] = {"% of full brightness", "Luma gating: only cells whose centre pixel is at least this bright are "
                                             "corrupted (at most, with Invert). 0 turns gating off, Feather and "
                                             "Invert with it."};
    // With Threshold 60 and Feather 20, cells of brightness 40 to 60 can still be corrupted; with
    // Invert on, the wrong side is above, so the range is 60 to 80.
    h[kFeather] = {"% of full brightness", "Soft edge of Threshold: cells up to this much on the wrong side of it "
                                           "are still corrupted, the more rarely the farther off. Needs Threshold "
                                           "above 0."};
    h[kInvert] = {"", "Gates on darkness instead: cells whose centre is no brighter than Threshold are corrupted. "
                      "Needs Threshold above 0."};
    h[kRgbSplitEnable] = {"", "Reads red, green and blue of each redrawn pixel from separately offset places. Acts "
                              "inside corrupted blocks only: needs Corruption on and Corrupt Amount above 0."};
    // The offset says where the colour is read, not where it goes: at +5 a pixel takes its red
    // from 5 pixels to the right, so the red picture appears moved 5 pixels to the left. The green
    // and blue offsets work the same way.
    h[kRedOffsetX] = {"px", "Where the red of a corrupted block is read from, in pixels to the right (negative: to "
                            "the left). Needs RGB Split on."};
    // Positive means downward because the effect's row 0 is the top of the picture. OpenFX rows
    // count upward, but the adapter flips them before the effect sees them, so this wording holds
    // there too.
    h[kRedOffsetY] = {"px", "Where the red of a corrupted block is read from, in pixels downward (negative: "
                            "upward). Needs RGB Split on."};
    h[kGreenOffsetX] = {"px", "Where the green of a corrupted block is read from, in pixels to the right (negative: "
                              "to the left). Needs RGB Split on."};
    h[kGreenOffsetY] = {"px", "Where the green of a corrupted block is read from, in pixels downward (negative: "
                              "upward). Needs RGB Split on."};
    h[kBlueOffsetX] = {"px", "Where the blue of a corrupted block is read from, in pixels to the right (negative: "
                             "to the left). Needs RGB Split on."};
    h[kBlueOffsetY] = {"px", "Where the blue of a corrupted block is read from, in pixels downward (negative: "
                             "upward). Needs RGB Split on."};
    h[kNoiseEnable] = {"", "Adds grain over the whole frame, on top of everything else. Needs Luminance Noise or "
                           "Chromatic Noise above 0."};
    h[kLuminanceNoise] = {"%", "Strength of the grain shared by red, green and blue (brightness grain); 100 reaches "
                               "about half the channel range. Needs Noise on."};
    h[kChromaticNoise] = {"%", "Strength of a separate grain in each of red, green and blue (colour grain); 100 "
                               "reaches about half the channel range. Needs Noise on."};
    // The text names the seed mode because in Manual the pattern already stands still, so a frozen
    // block looks no different from the others.
    h[kFreezeEnable] = {"", "Gives some corrupted blocks a shift or swap that stays the same from frame to frame, "
                            "which shows when the seed changes (Seed Mode Auto (frame)). Needs Corruption on."};
    h[kFreezeStrength] = {"%", "Chance that a freeze candidate (chosen by Mode and Motion Threshold) is frozen; 0 "
                               "turns the freeze off. Needs Temporal Freeze on."};
    // With a threshold of 10, a luma difference of 6 counts as static and one of exactly 10 as
    // moving, which matches the "at or above" in Freeze Mode's text.
    h[kMotionThreshold] = {"% of full brightness", "Splits static from moving cells. The motion test compares a "
                                                   "cell's centre with its top-left corner inside one frame (no "
                                                   "earlier frame is kept): a smaller luma difference is static."};
    h[kFreezeMode] = {"", "Which cells may freeze: Freeze Static those whose motion value is below Motion Threshold, "
                          "Freeze Moving those at or above it. Needs Temporal Freeze on."};
    h[kSeedMode] = {"", "Manual uses Seed on every frame, so the pattern stands still; Auto (frame) makes a new seed "
                        "from each frame's number, so the pattern changes every frame and Seed is unused."};
    h[kSeed] = {"number", "The random seed in Manual mode: each value gives another pattern of blocks and grain. "
                          "Unused in Auto (frame)."};
    h[kOpacity] = {"%", "Mix of the result with the untouched input: 100 the full effect, 0 the input. Show Mask and "
                        "Corrupt Only still apply after it."};
    h[kOutputMode] = {"", "Normal shows the result; Show Mask the redrawn pixels white on black; Corrupt Only keeps "
                          "the redrawn pixels and makes the rest transparent."};
    h[kBlockSelection] = {"", "How the cells' random choices are reduced: Classic, as saved projects know it, "
                              "repeats the corrupted cells every four along a row; Even mixes each draw first, so "
                              "cells are chosen independently at the same Corrupt Amount."};
    return h;
}();

namespace detail {
// Returns false at the first row that breaks a rule. Being constexpr, it can feed the
// static_assert below, so a mistake is a compile error in whatever includes this header and costs
// nothing at run time.
constexpr bool every_control_has_help() {
    for (int i = 0; i < kParamCount; ++i) {
        const Kind k = kTable[i].kind;
        // These are the same three kinds the OpenFX adapter fetches parameter handles for. A new
        // kind of control has to be added here as well, or its help text would be rejected as
        // belonging to no control.
        const bool control = k == Kind::Slider || k == Kind::Checkbox || k == Kind::Popup;
        // One comparison catches both mistakes: a control with empty text gives true == true, and
        // text on a row that is no control gives false == false. Correct rows give unequal values
        // and pass.
        if (control == kControlHelp[i].text.empty()) return false;
        // Adjacent literals join without a separator, so long texts stay on one line however they
        // are wrapped in the source; only a written newline character fails here.
        if (kControlHelp[i].text.find('\n') != std::string_view::npos) return false;
        // The rule runs one way: a unit on a checkbox or popup fails, while a slider with an empty
        // unit passes.
        if (k != Kind::Slider && !kControlHelp[i].unit.empty()) return false;
    }
    return true;
}
}  // namespace detail

// Every control has one line and nothing else has any; only sliders have units.
static_assert(detail::every_control_has_help());

}  // namespace splintra::params
