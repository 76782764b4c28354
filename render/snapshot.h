// Every control value a render needs, read once before any pixel is touched.
// Passes take this (or a few of its fields); none reads the host's records.
#pragma once

#include <cstdint>

#include "render/random.h"
#include "sdk/effect_sdk.h"

namespace splintra {

struct ChannelOffset {
    int32_t x, y;
};

struct Snapshot {
    bool corruption;  // "Enable" of "Corruption"
    int32_t block_size;
    int32_t corrupt_amount;
    int32_t displacement_x, displacement_y;
    int32_t block_jitter;
    int32_t block_shape;
    int32_t block_aspect;
    int32_t pixelate_blocks;
    int32_t edge_decay;
    bool global_pixelate;
    int32_t global_pix_size;
    int32_t fill_pattern;
    int32_t fill_density;

    int32_t threshold, feather;
    bool invert;

    bool rgb_split;           // "Enable" of "RGB Split"
    ChannelOffset split[3];   // red, green, blue

    bool noise;               // "Enable" of "Noise"
    int32_t luminance_noise, chromatic_noise;

    bool freeze;              // "Enable" of "Temporal Freeze"
    int32_t freeze_strength, motion_threshold;
    int32_t freeze_mode;

    int32_t seed_mode, seed;
    int32_t opacity;
    int32_t output_mode;

    rng::Draws block_selection;  // any value but "Even" selects as "Classic" does
};

// Reads params[1..48]. Every slider is clamped to its valid range here, the
// one place where values a host should never send are made safe: inside the
// ranges nothing changes, and no later integer step can overflow or divide by
// zero. Checkboxes become on/off; popups stay as sent, since every pass treats
// an unknown choice by a plain comparison.
Snapshot take_snapshot(PF_ParamDef *const params[]);

}  // namespace splintra
