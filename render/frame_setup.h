// Per-frame decisions taken before any pass runs.
#pragma once

#include <cstdint>

#include "render/snapshot.h"
#include "sdk/effect_sdk.h"
#include "sdk/float_worlds.h"

namespace splintra {

// The frame number the host means by current_time. A non-positive time_step
// carries no frame rate, so the low 16 bits of current_time stand in for it.
int32_t frame_index(A_long current_time, A_long time_step);

// 0 to 9999: "Seed" in "Manual" mode, a hash of the frame index in "Auto (frame)".
int32_t frame_seed(const Snapshot &s, A_long current_time, A_long time_step);

// Deep worlds have 8 bytes per pixel; the row bytes are the only witness.
// width must be above 0.
bool is_deep(A_long rowbytes, A_long width);

// A world the passes may read or write over width x height pixels of the
// given depth without leaving its memory.
bool world_usable(const PF_LayerDef &world, A_long width, A_long height, PixelDepth depth);

struct PassSwitches {
    bool global_pixelate, block_pass, grain_noise, opacity_blend, output_mode;
};
PassSwitches pass_switches(const Snapshot &s);

}  // namespace splintra
