/*
 * Runs the blend kernel that k holds for the frame's pixel type, mixing either the output or the
 * source with the source.
 */
#include "render/opacity_blend.h"

#include "render/kernels.h"
#include "render/opacity_blend_loops.h"

namespace splintra {

const ByDepth<BlendFn> kernels::blend_baseline =
    every_pixel([]<class P> { return &loops::blend<P, loops::PlainLanes>; });

void opacity_blend(const Frame &f, const Kernels &k, int32_t opacity, RowRange rows) {
    with_pixel(f, [&]<class Pixel> { k.of<Pixel>().blend(f, {opacity, false}, rows); });
}

void opacity_blend_from_source(const Frame &f, const Kernels &k, int32_t opacity, RowRange rows) {
    // Not a plain copy: a channel mixed with itself can drop by one, as 3 does at 30 %.
    with_pixel(f, [&]<class Pixel> { k.of<Pixel>().blend(f, {opacity, true}, rows); });
}

}  // namespace splintra
