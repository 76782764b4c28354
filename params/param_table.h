// The effect's whole user interface as one table of data. Parameter set-up
// adds these rows in order, and the render reads values by the same indices,
// so a control is exactly one row here.
#pragma once

#include <array>
#include <string_view>

#include "sdk/effect_sdk.h"

namespace splintra::params {

enum class Kind : A_u_char { InputLayer, GroupStart, GroupEnd, Slider, Checkbox, Popup };

struct Row {
    Kind kind;
    std::string_view name;  // display name; a group start's title; empty for a group end
    A_long valid_min = 0, valid_max = 0;
    A_long slider_min = 0, slider_max = 0;
    A_long dephault = 0;
    std::string_view choices = {};  // popups: choice texts joined by '|'
    A_short num_choices = 0;
};

// Position in the host's params array; params[0] is the input layer.
enum Index : int {
    kInputLayer = 0,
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

// Popup values count from 1, in the order of their choice texts.
enum BlockShape : A_long { kSquare = 1, kHStrips, kVColumns, kMixed };
enum FillPattern : A_long { kSolid = 1, kCross, kDiamond, kCheckerboard, kDot, kOutline, kScatter };
enum FreezeMode : A_long { kFreezeStatic = 1, kFreezeMoving };
enum SeedMode : A_long { kManual = 1, kAutoFrame };
enum OutputMode : A_long { kNormal = 1, kShowMask, kCorruptOnly };
enum BlockSelection : A_long { kClassic = 1, kEven };

namespace detail {
constexpr A_short count_choices(std::string_view choices) {
    A_short n = 1;
    for (char c : choices) n += (c == '|');
    return n;
}
constexpr Row group(std::string_view title) { return {Kind::GroupStart, title}; }
constexpr Row end() { return {Kind::GroupEnd, {}}; }
constexpr Row slider(std::string_view name, A_long vmin, A_long vmax, A_long smin, A_long smax,
                     A_long dephault) {
    return {Kind::Slider, name, vmin, vmax, smin, smax, dephault};
}
constexpr Row checkbox(std::string_view name, A_long dephault) {
    return {Kind::Checkbox, name, 0, 1, 0, 1, dephault};
}
constexpr Row popup(std::string_view name, std::string_view choices) {
    const A_short n = count_choices(choices);
    return {Kind::Popup, name, 1, n, 1, n, 1, choices, n};
}
}  // namespace detail

inline constexpr std::array<Row, kParamCount> kTable = [] {
    using namespace detail;
    return std::array<Row, kParamCount>{{
        {Kind::InputLayer, {}},
        group("Corruption"),
        checkbox("Enable", 1),
        slider("Block Size", 2, 256, 2, 128, 16),
        slider("Corrupt Amount", 0, 100, 0, 100, 40),
        slider("Displacement X", 0, 1000, 0, 500, 80),
        slider("Displacement Y", 0, 1000, 0, 500, 0),
        slider("Block Jitter", 0, 100, 0, 100, 0),
        popup("Block Shape", "Square|H-Strips|V-Columns|Mixed"),
        slider("Block Aspect", 1, 16, 1, 8, 3),
        slider("Pixelate Blocks", 0, 100, 0, 100, 0),
        slider("Edge Decay", 0, 100, 0, 100, 0),
        checkbox("Global Pixelate", 0),
        slider("Global Pix Size", 2, 128, 2, 64, 8),
        popup("Fill Pattern", "Solid|Cross|Diamond|Checkerboard|Dot|Outline|Scatter"),
        slider("Fill Density", 0, 100, 0, 100, 70),
        end(),
        group("Luma Gating"),
        slider("Threshold", 0, 100, 0, 100, 0),
        slider("Feather", 0, 100, 0, 100, 0),
        checkbox("Invert", 0),
        end(),
        group("RGB Split"),
        checkbox("Enable", 0),
        slider("Red Offset X", -200, 200, -100, 100, 0),
        slider("Red Offset Y", -200, 200, -100, 100, 0),
        slider("Green Offset X", -200, 200, -100, 100, 0),
        slider("Green Offset Y", -200, 200, -100, 100, 0),
        slider("Blue Offset X", -200, 200, -100, 100, 0),
        slider("Blue Offset Y", -200, 200, -100, 100, 0),
        end(),
        group("Noise"),
        checkbox("Enable", 0),
        slider("Luminance Noise", 0, 100, 0, 100, 50),
        slider("Chromatic Noise", 0, 100, 0, 100, 0),
        end(),
        group("Temporal Freeze"),
        checkbox("Enable", 0),
        slider("Freeze Strength", 0, 100, 0, 100, 60),
        slider("Motion Threshold", 0, 100, 0, 100, 30),
        popup("Mode", "Freeze Static|Freeze Moving"),
        end(),
        group("Seed & Master"),
        popup("Seed Mode", "Manual|Auto (frame)"),
        slider("Seed", 0, 9999, 0, 9999, 42),
        slider("Opacity", 0, 100, 0, 100, 100),
        popup("Output Mode", "Normal|Show Mask|Corrupt Only"),
        end(),
        popup("Block Selection", "Classic|Even"),
    }};
}();

// The render reads values by these positions; pin the ones it names.
static_assert(kTable[kCorruptionEnable].name == "Enable");
static_assert(kTable[kBlockSize].name == "Block Size");
static_assert(kTable[kFillDensity].name == "Fill Density");
static_assert(kTable[kCorruptionGroupEnd].kind == Kind::GroupEnd);
static_assert(kTable[kThreshold].name == "Threshold");
static_assert(kTable[kInvert].name == "Invert");
static_assert(kTable[kRgbSplitEnable].kind == Kind::Checkbox);
static_assert(kTable[kBlueOffsetY].name == "Blue Offset Y");
static_assert(kTable[kNoiseEnable].kind == Kind::Checkbox);
static_assert(kTable[kChromaticNoise].name == "Chromatic Noise");
static_assert(kTable[kFreezeEnable].kind == Kind::Checkbox);
static_assert(kTable[kFreezeMode].name == "Mode");
static_assert(kTable[kSeedMode].name == "Seed Mode");
static_assert(kTable[kOutputMode].name == "Output Mode");
static_assert(kTable[kSeedMasterGroupEnd].kind == Kind::GroupEnd);
static_assert(kTable[kBlockSelection].name == "Block Selection");
static_assert(kParamCount == 49);

// Parameter set-up for PF_Cmd_PARAMS_SETUP: adds rows 1 to 48 through
// inter.add_param and reports the count; a refused row's code is returned as is.
PF_Err params_setup(PF_InData *in_data, PF_OutData *out_data);

}  // namespace splintra::params
