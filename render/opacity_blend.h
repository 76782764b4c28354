#pragma once

#include <cstdint>

#include "render/cpu_features.h"
#include "render/frame.h"

namespace splintra {

// Mixes the output world back toward the untouched source, opacity in percent.
void opacity_blend(const Frame &f, int32_t opacity, RowRange rows);
// The same with the loop compiled for isa, which the machine must support.
void opacity_blend(const Frame &f, int32_t opacity, Isa isa, RowRange rows);
// The same as opacity_blend after a copy of the source into the output rows,
// without the copy: where no earlier pass has drawn, the output is the source.
void opacity_blend_from_source(const Frame &f, int32_t opacity, RowRange rows);
void opacity_blend_from_source(const Frame &f, int32_t opacity, Isa isa, RowRange rows);

}  // namespace splintra
