/*
 * Both entry points run the grain kernel that k holds for the frame's pixel type and differ only
 * in the from_source flag.
 */
#include "render/grain_noise.h"

#include "render/grain_noise_loops.h"
#include "render/kernels.h"

namespace splintra {

// Wide keeps its default, void, so grain_row starts at pixel 0.
const ByDepth<GrainFn> kernels::grain_baseline = every_pixel([]<class P> { return &loops::grain<P>; });

void grain_noise(const Frame &f, const Kernels &k, int32_t frame_seed, int32_t luminance, int32_t chromatic,
                 RowRange rows) {
    with_pixel(f, [&]<class Pixel> { k.of<Pixel>().grain(f, {frame_seed, luminance, chromatic, false}, rows); });
}

void grain_noise_from_source(const Frame &f, const Kernels &k, int32_t frame_seed, int32_t luminance,
                             int32_t chromatic, RowRange rows) {
    // With both amounts 0 this still copies the source rows, where grain_noise writes nothing.
    with_pixel(f, [&]<class Pixel> { k.of<Pixel>().grain(f, {frame_seed, luminance, chromatic, true}, rows); });
}

}  // namespace splintra
