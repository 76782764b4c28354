/*
 * Turns the host's parameter records into one plain Snapshot by value. A single index picks both a
 * parameter's table row and its host record, so table and records must share one order. The row's
 * kind decides which union member is read, and its limits bound the sliders.
 */
#include "render/snapshot.h"

#include <algorithm>

#include "params/param_table.h"

namespace splintra {

namespace {

// Kinds other than checkbox and popup fall through to the slider member, so a new kind stored
// elsewhere in the union needs its own case.
A_long raw(PF_ParamDef *const params[], params::Index i) {
    switch (params::kTable[i].kind) {
        case params::Kind::Checkbox:
            return params[i]->u.bd.value;
        case params::Kind::Popup:
            return params[i]->u.pd.value;
        default:
            return params[i]->u.sd.value;
    }
}

// With limits 1 and 100, a sent 250 becomes 100 and -5 becomes 1; std::clamp requires valid_min
// not to exceed valid_max.
int32_t slider(PF_ParamDef *const params[], params::Index i) {
    const params::Row &row = params::kTable[i];
    return std::clamp(raw(params, i), row.valid_min, row.valid_max);
}

// Any nonzero value counts as on, not just 1.
bool on(PF_ParamDef *const params[], params::Index i) { return raw(params, i) != 0; }

}  // namespace

Snapshot take_snapshot(PF_ParamDef *const params[]) {
    using namespace params;
    const auto s = [params](Index i) { return slider(params, i); };
    const auto b = [params](Index i) { return on(params, i); };
    const auto p = [params](Index i) { return raw(params, i); };
    // Designated initializers must follow Snapshot's declaration order, and a field left out here
    // would silently become zero or false.
    return Snapshot{
        .corruption = b(kCorruptionEnable),
        .block_size = s(kBlockSize),
        .corrupt_amount = s(kCorruptAmount),
        .displacement_x = s(kDisplacementX),
        .displacement_y = s(kDisplacementY),
        .block_jitter = s(kBlockJitter),
        .block_shape = p(kBlockShape),
        .block_aspect = s(kBlockAspect),
        .pixelate_blocks = s(kPixelateBlocks),
        .edge_decay = s(kEdgeDecay),
        .global_pixelate = b(kGlobalPixelate),
        .global_pix_size = s(kGlobalPixSize),
        .fill_pattern = p(kFillPattern),
        .fill_density = s(kFillDensity),
        .threshold = s(kThreshold),
        .feather = s(kFeather),
        .invert = b(kInvert),
        .rgb_split = b(kRgbSplitEnable),
        .split = {{s(kRedOffsetX), s(kRedOffsetY)},
                  {s(kGreenOffsetX), s(kGreenOffsetY)},
                  {s(kBlueOffsetX), s(kBlueOffsetY)}},
        .noise = b(kNoiseEnable),
        .luminance_noise = s(kLuminanceNoise),
        .chromatic_noise = s(kChromaticNoise),
        .freeze = b(kFreezeEnable),
        .freeze_strength = s(kFreezeStrength),
        .motion_threshold = s(kMotionThreshold),
        .freeze_mode = p(kFreezeMode),
        .seed_mode = p(kSeedMode),
        .seed = s(kSeed),
        .opacity = s(kOpacity),
        .output_mode = p(kOutputMode),
        .block_selection = p(kBlockSelection) == kEven ? rng::Draws::Even : rng::Draws::Classic,
    };
}

}  // namespace splintra
