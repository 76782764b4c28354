#pragma once

#include <cstdint>

#include "render/cpu_features.h"
#include "render/frame.h"

namespace splintra {

// Adds luminance and chromatic grain to red, green and blue of the output
// world's rows.
void grain_noise(const Frame &f, int32_t frame_seed, int32_t luminance, int32_t chromatic, RowRange rows);
// The same with the loop compiled for isa, which the machine must support.
void grain_noise(const Frame &f, int32_t frame_seed, int32_t luminance, int32_t chromatic, Isa isa, RowRange rows);
// The same as grain_noise after a copy of the source into the output rows,
// without the copy: where no earlier pass has drawn, the output is the source.
void grain_noise_from_source(const Frame &f, int32_t frame_seed, int32_t luminance, int32_t chromatic, RowRange rows);
void grain_noise_from_source(const Frame &f, int32_t frame_seed, int32_t luminance, int32_t chromatic, Isa isa,
                             RowRange rows);

}  // namespace splintra
