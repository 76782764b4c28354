#pragma once

#include <cstdint>

#include "render/frame.h"

namespace splintra {

struct Kernels;

struct BlendSteps {
    int32_t opacity;   // percent
    bool from_source;  // read the source rows rather than the output's
};

// Mixes the output world back toward the untouched source, opacity in percent.
void opacity_blend(const Frame &f, const Kernels &k, int32_t opacity, RowRange rows);
// The same as opacity_blend after a copy of the source into the output rows,
// without the copy: where no earlier pass has drawn, the output is the source.
void opacity_blend_from_source(const Frame &f, const Kernels &k, int32_t opacity, RowRange rows);

}  // namespace splintra
