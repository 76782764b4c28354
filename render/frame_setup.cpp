/*
 * Works out from the host's times, a world's layout and the settings snapshot what a frame needs
 * before drawing: its seed, whether its buffers fit, and which passes have work.
 */
#include "render/frame_setup.h"

#include "params/param_table.h"

namespace splintra {

int32_t frame_index(A_long current_time, A_long time_step) {
    if (time_step > 0) return current_time / time_step;
    return static_cast<int32_t>(static_cast<uint32_t>(current_time) & 0xFFFFu);
}

// The product wraps in uint32_t, so a negative index is still defined and the result never
// negative: index 1 gives 1000003 % 9999 = 103.
int32_t frame_seed(const Snapshot &s, A_long current_time, A_long time_step) {
    if (s.seed_mode != params::kAutoFrame) return s.seed;
    const uint32_t mixed = static_cast<uint32_t>(frame_index(current_time, time_step)) * 1000003u;
    return static_cast<int32_t>(mixed % 9999u);
}

bool is_deep(A_long rowbytes, A_long width) { return rowbytes / width >= 8; }

bool world_usable(const PF_LayerDef &world, A_long width, A_long height, PixelDepth depth) {
    const int64_t bytes = pixel_bytes(depth);
    if (world.data == nullptr || world.width < width || world.height < height) return false;
    // The product is 64-bit, so wide rows cannot overflow it; negative row bytes fail here too.
    if (static_cast<int64_t>(world.rowbytes) < width * bytes) return false;
    // Channels are read in place, so rows must start on a channel's alignment.
    const int64_t channel = bytes / 4;
    if (channel > 1 && (reinterpret_cast<uintptr_t>(world.data) % channel != 0 || world.rowbytes % channel != 0))
        return false;
    return true;
}

// Noise with both strengths at 0, or opacity at 100, leaves its pass off.
PassSwitches pass_switches(const Snapshot &s) {
    return {
        .global_pixelate = s.global_pixelate,
        .block_pass = s.corruption,
        .grain_noise = s.noise && (s.luminance_noise > 0 || s.chromatic_noise > 0),
        .opacity_blend = s.opacity < 100,
        .output_mode = s.output_mode != params::kNormal,
    };
}

}  // namespace splintra
