#pragma once

#include <cstdint>

#include "render/frame.h"

namespace splintra {

struct Kernels;

// What one grain run does; a step with amount 0 is skipped.
struct GrainSteps {
    int32_t frame_seed, luminance, chromatic;
    bool from_source;  // read the source rows rather than the output's
};

// Adds luminance and chromatic grain to red, green and blue of the output
// world's rows.
void grain_noise(const Frame &f, const Kernels &k, int32_t frame_seed, int32_t luminance, int32_t chromatic,
                 RowRange rows);
// The same as grain_noise after a copy of the source into the output rows,
// without the copy: where no earlier pass has drawn, the output is the source.
void grain_noise_from_source(const Frame &f, const Kernels &k, int32_t frame_seed, int32_t luminance,
                             int32_t chromatic, RowRange rows);

}  // namespace splintra
