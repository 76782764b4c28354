// The effect's whole user interface as one table of data. Parameter set-up
// adds these rows in order, and the render reads values by the same indices,
// so a control is exactly one row here. A row also carries what the other
// surfaces show beside a control (its help line and unit, when it changes
// nothing, its name in hosts with one flat list of parameters): the command
// line's help, notes and listings, the frei0r parameters and the editors'
// files are all written from it.
#pragma once

#include <array>
#include <string_view>

#include "sdk/effect_sdk.h"

namespace splintra::params {

// Position in the host's params array; params[0] is the input layer.
enum Index : int {
    // Zero doubles as "no condition" in Inert::other. That works because the input layer is not a
    // control and so can never be named as a condition.
    kInputLayer = 0,
    // Group starts and ends take positions of their own: the Corruption group opens at 1, its
    // first control is 2 and its end is 16. A new name needs a row at the same place in kTable,
    // and one put in the middle moves every later index up by one.
    kCorruptionGroup,
    kCorruptionEnable,
    kBlockSize,
    kCorruptAmount,
    kDisplacementX,
    kDisplacementY,
    kBlockJitter,
    kBlockShape,
    kBlockAspect,
    kPixelateBlocks,
    kEdgeDecay,
    kGlobalPixelate,
    kGlobalPixSize,
    kFillPattern,
    kFillDensity,
    kCorruptionGroupEnd,
    kLumaGatingGroup,
    kThreshold,
    kFeather,
    kInvert,
    kLumaGatingGroupEnd,
    kRgbSplitGroup,
    kRgbSplitEnable,
    kRedOffsetX,
    kRedOffsetY,
    kGreenOffsetX,
    kGreenOffsetY,
    kBlueOffsetX,
    kBlueOffsetY,
    kRgbSplitGroupEnd,
    kNoiseGroup,
    kNoiseEnable,
    kLuminanceNoise,
    kChromaticNoise,
    kNoiseGroupEnd,
    kFreezeGroup,
    kFreezeEnable,
    kFreezeStrength,
    kMotionThreshold,
    kFreezeMode,
    kFreezeGroupEnd,
    kSeedMasterGroup,
    kSeedMode,
    kSeed,
    kOpacity,
    kOutputMode,
    kSeedMasterGroupEnd,
    kBlockSelection,  // appended later, outside the groups, so saved projects keep their indices
    kParamCount  // entries the host counts, input layer included
};

// The kind settles which fields of a Row carry meaning and which definition fill builds from it.
// InputLayer comes first, so a value-initialised Row is of that kind. Its one row in the table is
// there to make table positions equal host positions; params_setup starts behind it.
enum class Kind : A_u_char { InputLayer, GroupStart, GroupEnd, Slider, Checkbox, Popup };

// Popup values count from 1, in the order of their choice texts.
enum BlockShape : A_long { kSquare = 1, kHStrips, kVColumns, kMixed };
// Order alone ties these numbers to the choice texts of the popup's row: Diamond is the third text
// and kDiamond is 3, so both lists have to be reordered together. kSolid is also the value at
// which the Fill Density row is marked as changing nothing.
enum FillPattern : A_long { kSolid = 1, kCross, kDiamond, kCheckerboard, kDot, kOutline, kScatter };
// The block selection tests for kFreezeStatic alone, so any other value there freezes moving
// cells.
enum FreezeMode : A_long { kFreezeStatic = 1, kFreezeMoving };
// kAutoFrame, 2, is the value under which the Seed row is marked as changing nothing.
enum SeedMode : A_long { kManual = 1, kAutoFrame };
enum OutputMode : A_long { kNormal = 1, kShowMask, kCorruptOnly };
// popup() makes the first choice the default, so a new instance starts with kClassic. The block
// selection hands the value on to the random draws, where it picks how they are reduced.
enum BlockSelection : A_long { kClassic = 1, kEven };

// A condition under which a control changes nothing: while control `other`
// holds `value`. why continues the note the command line prints about it.
struct Inert {
    int other = 0;  // an Index; 0 (the input layer) for no condition
    // Counted as the other control counts: 0 is off for a checkbox, while a popup's values start
    // at 1, so a condition on a popup needs one of its enumerators.
    A_long value = 0;
    // Begins with its own punctuation because it is joined to a note already begun, as in "; it
    // acts inside corrupted blocks only" or ": no block is corrupted". It stays empty where the
    // condition needs no reason, as with {kGlobalPixelate, 0}.
    std::string_view why = {};
};

// An aggregate that the helpers in detail fill by position. Its texts are views that own nothing;
// in kTable they refer to string literals, which last as long as the program.
struct Row {
    Kind kind;
    std::string_view name;  // display name; a group start's title; empty for a group end
    // The range a value may take, which can be wider than the slider's travel in the next fields:
    // Displacement X accepts 0 to 1000 while its slider runs from 0 to 500. A checkbox has 0 to 1
    // and a popup 1 to its number of choices in both pairs.
    A_long valid_min = 0, valid_max = 0;
    A_long slider_min = 0, slider_max = 0;
    // For a checkbox or popup, fill narrows this to the host's smaller type, so it has to stay
    // within the row's own range.
    A_long dephault = 0;
    // fill hands the host the bare pointer without a length, so the text must be a whole
    // terminated literal; a view of part of a longer text would run on past its end.
    std::string_view choices = {};  // popups: choice texts joined by '|'
    // Counted from choices by popup(), so the two agree; 0 for every other kind.
    A_short num_choices = 0;
    std::string_view unit = {};  // what a slider's number counts; empty for checkboxes and popups
    std::string_view help = {};  // what a control does and what it needs, one line
    // Filled from the front, and a slot whose other is 0 is free. Fill Density uses both: with
    // Corruption off and the pattern Solid, the note speaks of Corruption.
    std::array<Inert, 2> inert = {};  // the first that holds is the one told
    std::string_view flat_name = {};  // where the display name alone is ambiguous in one flat list

    // Group marks and the input layer hold no value of their own, so the checks below ask for
    // neither help nor a distinct name from them.
    constexpr bool is_control() const { return kind == Kind::Slider || kind == Kind::Checkbox || kind == Kind::Popup; }
    // The name in hosts that list every parameter in one list (frei0r).
    constexpr std::string_view host_name() const { return flat_name.empty() ? name : flat_name; }

    // Returns a changed copy, so calls can be chained on a row as it is written in the table. The
    // first free slot is taken, which makes the order of the calls the order in which conditions
    // are told; put the more basic one first.
    constexpr Row changes_nothing_while(Inert condition) const {
        Row r = *this;
        for (Inert &slot : r.inert)
            if (slot.other == 0) {
                slot = condition;
                return r;
            }
        throw "a row holds at most two conditions";  // not a constant expression: the table does not compile
    }
    // Also returns a copy. It touches only flat_name, so it may stand before or after
    // changes_nothing_while in a chain.
    constexpr Row flat(std::string_view host) const {
        Row r = *this;
        r.flat_name = host;
        return r;
    }
};

namespace detail {
// Separators stand between choices, hence the start at 1: "Classic|Even" has one '|' and gives 2.
// A '|' at the end would count as one more choice, and an empty text still gives 1.
constexpr A_short count_choices(std::string_view choices) {
    A_short n = 1;
    for (char c : choices) n += (c == '|');
    return n;
}
// Everything but the kind and title keeps its default, so the row has no help, unit or range, as
// rows_are_whole demands of a group mark.
constexpr Row group(std::string_view title) { return {Kind::GroupStart, title}; }
constexpr Row end() { return {Kind::GroupEnd, {}}; }
// The first pair of numbers is the accepted range and the second the slider's travel. All five
// numbers have one type, so a mix-up in a call still compiles.
constexpr Row slider(std::string_view name, A_long vmin, A_long vmax, A_long smin, A_long smax,
                     A_long dephault, std::string_view unit, std::string_view help) {
    // Values go in by member order, with {} and 0 stepping over choices and num_choices. Moving or
    // adding a member in Row before help means changing this line and those in checkbox and popup
    // with it.
    return {Kind::Slider, name, vmin, vmax, smin, smax, dephault, {}, 0, unit, help};
}
constexpr Row checkbox(std::string_view name, A_long dephault, std::string_view help) {
    return {Kind::Checkbox, name, 0, 1, 0, 1, dephault, {}, 0, {}, help};
}
// The range and default follow from the choices: the seven fill patterns give 1 to 7 with default
// 1, so the text listed first is what a new instance starts with.
constexpr Row popup(std::string_view name, std::string_view choices, std::string_view help) {
    const A_short n = count_choices(choices);
    return {Kind::Popup, name, 1, n, 1, n, 1, choices, n, {}, help};
}

// The conditions many rows share.
constexpr Inert kNeedsCorruption{kCorruptionEnable, 0, "; it acts inside corrupted blocks only"};
// Stands second, after kNeedsCorruption, in the RGB Split and Temporal Freeze switches, so it is
// told only while Corruption is on and the amount is 0. The offsets and freeze settings name just
// their own group's switch.
constexpr Inert kNeedsCorruptedBlocks{kCorruptAmount, 0, ": no block is corrupted"};
}  // namespace detail

// The lambda keeps the helper names out of the enclosing namespace and runs at compile time, so a
// third condition on a row stops the build. Row order has to follow Index exactly. A row too many
// does not compile; one left out moves all rows after it down by one place and leaves a
// value-initialised row at position 48, where the pin on "Block Selection" fails.
inline constexpr std::array<Row, kParamCount> kTable = [] {
    using namespace detail;
    // The outer braces are for std::array and the inner ones for the array it holds. Names that
    // repeat or end another control's name, such as the four "Enable" rows and "Mode" beside "Seed
    // Mode", get a flat name, or rows_are_whole rejects the table.
    return std::array<Row, kParamCount>{{
        {Kind::InputLayer, {}},
        group("Corruption"),
        checkbox("Enable", 1,
               "Switches the block corruption on: a grid of cells over the frame, a share of them "
               "redrawn from shifted or swapped places. The other block controls, Luma Gating, RGB "
               "Split and Temporal Freeze act only while it is on; Global Pixelate does not need it.")
            .flat("Corruption Enable"),
        slider("Block Size", 2, 256, 2, 128, 16, "px",
               "Side of a grid cell in pixels. Block Jitter, Pixelate Blocks and Edge Decay are "
               "measured in shares of it, and swapped blocks come from cells of this grid.")
            .changes_nothing_while(kNeedsCorruption),
        slider("Corrupt Amount", 0, 100, 0, 100, 40, "%",
               "Share of the grid cells that are corrupted: each cell draws 0 to 99 and is corrupted "
               "below this value (0 none, 100 every cell that passes Luma Gating).")
            .changes_nothing_while(kNeedsCorruption),
        slider("Displacement X", 0, 1000, 0, 500, 80, "px",
               "Farthest horizontal shift of a shifted block: each one moves by a random amount from "
               "-X to +X pixels. About half the blocks swap with another cell instead and ignore it.")
            .changes_nothing_while(kNeedsCorruption),
        slider("Displacement Y", 0, 1000, 0, 500, 0, "px",
               "Farthest vertical shift of a shifted block, from -Y to +Y pixels (0 keeps shifts "
               "horizontal). Swapped blocks ignore it.")
            .changes_nothing_while(kNeedsCorruption),
        slider("Block Jitter", 0, 100, 0, 100, 0, "% of Block Size",
               "Moves each cell off its grid place by a random amount up to Jitter x Block Size / "
               "100 pixels each way, so cells overlap and break the grid.")
            .changes_nothing_while(kNeedsCorruption),
        popup("Block Shape", "Square|H-Strips|V-Columns|Mixed",
               "Shape of the cells: Square; H-Strips, Block Size wide and Block Size / Block Aspect "
               "high; V-Columns, the same upright; Mixed, one of the three at random per cell.")
            .changes_nothing_while(kNeedsCorruption),
        slider("Block Aspect", 1, 16, 1, 8, 3, "ratio",
               "Thickness of H-Strips and V-Columns: Block Size / Aspect pixels, at least 1. No "
               "effect with the Square shape.")
            .changes_nothing_while(kNeedsCorruption),
        slider("Pixelate Blocks", 0, 100, 0, 100, 0, "% of Block Size",
               "Coarse pixels inside corrupted blocks: the source is read on a grid of Pixelate x "
               "Block Size / 100 + 1 pixels. 0 is off.")
            .changes_nothing_while(kNeedsCorruption),
        slider("Edge Decay", 0, 100, 0, 100, 0, "% of half a block",
               "Fades the rim of each corrupted block back to the unshifted picture over Edge Decay "
               "x Block Size / 200 pixels (at least the outer ring). 0 is off.")
            .changes_nothing_while(kNeedsCorruption),
        checkbox("Global Pixelate", 0,
               "Turns the whole frame into a mosaic of flat squares, under the corrupted blocks; "
               "works with Corruption off too."),
        slider("Global Pix Size", 2, 128, 2, 64, 8, "px",
               "Side of a mosaic square of Global Pixelate, in pixels. Needs Global Pixelate on.")
            .changes_nothing_while({kGlobalPixelate, 0}),
        popup("Fill Pattern", "Solid|Cross|Diamond|Checkerboard|Dot|Outline|Scatter",
               "Which pixels of a corrupted block are redrawn: all (Solid), a Cross, Diamond or Dot "
               "round its centre, a Checkerboard, an Outline along its sides, or a random Scatter.")
            .changes_nothing_while(kNeedsCorruption),
        slider("Fill Density", 0, 100, 0, 100, 70, "%",
               "Size of the Fill Pattern's shape (bar thickness, radius, border width; finer squares "
               "for Checkerboard) or, for Scatter, the share of pixels redrawn. Does nothing with "
               "Solid.")
            .changes_nothing_while(kNeedsCorruption)
            .changes_nothing_while({kFillPattern, kSolid}),
        end(),
        group("Luma Gating"),
        slider("Threshold", 0, 100, 0, 100, 0, "% of full brightness",
               "Luma gating: only cells whose centre pixel is at least this bright are corrupted (at "
               "most, with Invert). 0 turns gating off, Feather and Invert with it.")
            .changes_nothing_while(kNeedsCorruption)
            .flat("Luma Gating Threshold"),
        slider("Feather", 0, 100, 0, 100, 0, "% of full brightness",
               "Soft edge of Threshold: cells up to this much on the wrong side of it are still "
               "corrupted, the more rarely the farther off. Needs Threshold above 0.")
            .changes_nothing_while(kNeedsCorruption)
            .changes_nothing_while({kThreshold, 0, ", which turns luma gating off"}),
        checkbox("Invert", 0,
               "Gates on darkness instead: cells whose centre is no brighter than Threshold are "
               "corrupted. Needs Threshold above 0.")
            .changes_nothing_while(kNeedsCorruption)
            .changes_nothing_while({kThreshold, 0, ", which turns luma gating off"}),
        end(),
        group("RGB Split"),
        checkbox("Enable", 0,
               "Reads red, green and blue of each redrawn pixel from separately offset places. Acts "
               "inside corrupted blocks only: needs Corruption on and Corrupt Amount above 0.")
            .changes_nothing_while(kNeedsCorruption)
            .changes_nothing_while(kNeedsCorruptedBlocks)
            .flat("RGB Split Enable"),
        slider("Red Offset X", -200, 200, -100, 100, 0, "px",
               "Where the red of a corrupted block is read from, in pixels to the right (negative: "
               "to the left). Needs RGB Split on.")
            .changes_nothing_while({kRgbSplitEnable, 0}),
        slider("Red Offset Y", -200, 200, -100, 100, 0, "px",
               "Where the red of a corrupted block is read from, in pixels downward (negative: "
               "upward). Needs RGB Split on.")
            .changes_nothing_while({kRgbSplitEnable, 0}),
        slider("Green Offset X", -200, 200, -100, 100, 0, "px",
               "Where the green of a corrupted block is read from, in pixels to the right (negative: "
               "to the left). Needs RGB Split on.")
            .changes_nothing_while({kRgbSplitEnable, 0}),
        slider("Green Offset Y", -200, 200, -100, 100, 0, "px",
               "Where the green of a corrupted block is read from, in pixels downward (negative: "
               "upward). Needs RGB Split on.")
            .changes_nothing_while({kRgbSplitEnable, 0}),
        slider("Blue Offset X", -200, 200, -100, 100, 0, "px",
               "Where the blue of a corrupted block is read from, in pixels to the right (negative: "
               "to the left). Needs RGB Split on.")
            .changes_nothing_while({kRgbSplitEnable, 0}),
        slider("Blue Offset Y", -200, 200, -100, 100, 0, "px",
               "Where the blue of a corrupted block is read from, in pixels downward (negative: "
               "upward). Needs RGB Split on.")
            .changes_nothing_while({kRgbSplitEnable, 0}),
        end(),
        group("Noise"),
        checkbox("Enable", 0,
               "Adds grain over the whole frame, on top of everything else. Needs Luminance Noise or "
               "Chromatic Noise above 0.")
            .flat("Noise Enable"),
        slider("Luminance Noise", 0, 100, 0, 100, 50, "%",
               "Strength of the grain shared by red, green and blue (brightness grain); 100 reaches "
               "about half the channel range. Needs Noise on.")
            .changes_nothing_while({kNoiseEnable, 0}),
        slider("Chromatic Noise", 0, 100, 0, 100, 0, "%",
               "Strength of a separate grain in each of red, green and blue (colour grain); 100 "
               "reaches about half the channel range. Needs Noise on.")
            .changes_nothing_while({kNoiseEnable, 0}),
        end(),
        group("Temporal Freeze"),
        checkbox("Enable", 0,
               "Gives some corrupted blocks a shift or swap that stays the same from frame to frame, "
               "which shows when the seed changes (Seed Mode Auto (frame)). Needs Corruption on.")
            .changes_nothing_while(kNeedsCorruption)
            .changes_nothing_while(kNeedsCorruptedBlocks)
            .flat("Temporal Freeze Enable"),
        slider("Freeze Strength", 0, 100, 0, 100, 60, "%",
               "Chance that a freeze candidate (chosen by Mode and Motion Threshold) is frozen; 0 "
               "turns the freeze off. Needs Temporal Freeze on.")
            .changes_nothing_while({kFreezeEnable, 0}),
        slider("Motion Threshold", 0, 100, 0, 100, 30, "% of full brightness",
               "Splits static from moving cells. The motion test compares a cell's centre with its "
               "top-left corner inside one frame (no earlier frame is kept): a smaller luma "
               "difference is static.")
            .changes_nothing_while({kFreezeEnable, 0}),
        popup("Mode", "Freeze Static|Freeze Moving",
               "Which cells may freeze: Freeze Static those whose motion value is below Motion "
               "Threshold, Freeze Moving those at or above it. Needs Temporal Freeze on.")
            .changes_nothing_while({kFreezeEnable, 0})
            .flat("Temporal Freeze Mode"),
        end(),
        group("Seed & Master"),
        popup("Seed Mode", "Manual|Auto (frame)",
               "Manual uses Seed on every frame, so the pattern stands still; Auto (frame) makes a "
               "new seed from each frame's number, so the pattern changes every frame and Seed is "
               "unused."),
        slider("Seed", 0, 9999, 0, 9999, 42, "number",
               "The random seed in Manual mode: each value gives another pattern of blocks and "
               "grain. Unused in Auto (frame).")
            .changes_nothing_while({kSeedMode, kAutoFrame, ", which makes a seed of its own from each frame's number"}),
        slider("Opacity", 0, 100, 0, 100, 100, "%",
               "Mix of the result with the untouched input: 100 the full effect, 0 the input. Show "
               "Mask and Corrupt Only still apply after it."),
        popup("Output Mode", "Normal|Show Mask|Corrupt Only",
               "Normal shows the result; Show Mask the redrawn pixels white on black; Corrupt Only "
               "keeps the redrawn pixels and makes the rest transparent."),
        end(),
        popup("Block Selection", "Classic|Even",
               "How the cells' random choices are reduced: Classic, as saved projects know it, "
               "repeats the corrupted cells every four along a row; Even mixes each draw first, so "
               "cells are chosen independently at the same Corrupt Amount."),

    }};
}();

// The render reads values by these positions; pin the ones it names.
static_assert(kTable[kCorruptionEnable].name == "Enable");
static_assert(kTable[kBlockSize].name == "Block Size");
static_assert(kTable[kFillDensity].name == "Fill Density");
// Pinning the end of a group shows that it has as many rows as Index has names for it.
static_assert(kTable[kCorruptionGroupEnd].kind == Kind::GroupEnd);
static_assert(kTable[kThreshold].name == "Threshold");
static_assert(kTable[kInvert].name == "Invert");
// The name "Enable" occurs in four groups, so the kind is checked instead. It still catches a
// shift by one, because a group start stands before this checkbox and a slider after it; the same
// holds for the noise and freeze switches.
static_assert(kTable[kRgbSplitEnable].kind == Kind::Checkbox);
static_assert(kTable[kBlueOffsetY].name == "Blue Offset Y");
static_assert(kTable[kNoiseEnable].kind == Kind::Checkbox);
static_assert(kTable[kChromaticNoise].name == "Chromatic Noise");
static_assert(kTable[kFreezeEnable].kind == Kind::Checkbox);
// This is the display name; the flat name of the same row is "Temporal Freeze Mode".
static_assert(kTable[kFreezeMode].name == "Mode");
static_assert(kTable[kSeedMode].name == "Seed Mode");
static_assert(kTable[kOutputMode].name == "Output Mode");
static_assert(kTable[kSeedMasterGroupEnd].kind == Kind::GroupEnd);
// The last row, so any row missing before it shows up here, even between two positions that are
// not pinned.
static_assert(kTable[kBlockSelection].name == "Block Selection");
// Counts the input layer, so the rows given to the host are 1 to 48. Adding or removing a
// parameter has to be confirmed by changing this number.
static_assert(kParamCount == 49);

namespace detail {
// True if name ends in end as a separate word. "Motion Threshold" has 16 characters and
// "Threshold" 9, so the character at 16 - 9 - 1 = 6 is looked at, and it is the space. Asking for
// a strictly longer name keeps that index from wrapping below zero; equal names are left to the
// caller's own comparison.
constexpr bool ends_word(std::string_view name, std::string_view end) {
    return name.size() > end.size() && name.ends_with(end) && name[name.size() - end.size() - 1] == ' ';
}
// Every control has a help line of one line and nothing else has any; only
// sliders have units; a condition names another control. In one flat list
// each control's name is its own and ends no other's ("Threshold" beside
// "Motion Threshold" says too little there).
constexpr bool rows_are_whole() {
    for (int i = 0; i < kParamCount; ++i) {
        const Row &r = kTable[i];
        // The two sides are equal in both bad cases: a control without help gives true and true, a
        // group mark with help gives false and false.
        if (r.is_control() == r.help.empty() || r.help.find('\n') != std::string_view::npos) return false;
        if (r.kind != Kind::Slider && !r.unit.empty()) return false;
        // Free slots are passed over. The bound is tested before kTable is indexed, and the
        // condition must name a control, since a group mark has no value to compare.
        for (const Inert &c : r.inert)
            if (c.other != 0 && (c.other == i || c.other >= kParamCount || !kTable[c.other].is_control())) return false;
        // The test on r in the loop condition skips the whole inner loop for rows that are not
        // controls. Each pair comes up twice with the roles exchanged, so testing one direction of
        // ends_word per visit is enough.
        for (int j = 0; r.is_control() && j < kParamCount; ++j)
            if (j != i && kTable[j].is_control() &&
                (kTable[j].host_name() == r.host_name() || ends_word(kTable[j].host_name(), r.host_name())))
                return false;
    }
    return true;
}
}  // namespace detail
// Evaluated wherever this header is included. It reports only that some row breaks a rule, not
// which one.
static_assert(detail::rows_are_whole());

// Parameter set-up for PF_Cmd_PARAMS_SETUP: adds rows 1 to 48 through
// inter.add_param and reports the count; a refused row's code is returned as is.
PF_Err params_setup(PF_InData *in_data, PF_OutData *out_data);

}  // namespace splintra::params
