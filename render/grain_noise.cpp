#include "render/grain_noise.h"

#include "render/grain_noise_loops.h"
#include "render/kernels.h"

namespace splintra {

template <class Pixel>
void kernels::grain_baseline(const Frame &f, const GrainSteps &g, RowRange rows) {
    loops::grain<Pixel>(f, g, rows);
}
template void kernels::grain_baseline<PF_Pixel>(const Frame &, const GrainSteps &, RowRange);
template void kernels::grain_baseline<PF_Pixel16>(const Frame &, const GrainSteps &, RowRange);
template void kernels::grain_baseline<PF_PixelFloat>(const Frame &, const GrainSteps &, RowRange);

void grain_noise(const Frame &f, const Kernels &k, int32_t frame_seed, int32_t luminance, int32_t chromatic,
                 RowRange rows) {
    with_pixel(f.depth, [&]<class Pixel> { k.of<Pixel>().grain(f, {frame_seed, luminance, chromatic, false}, rows); });
}

void grain_noise_from_source(const Frame &f, const Kernels &k, int32_t frame_seed, int32_t luminance,
                             int32_t chromatic, RowRange rows) {
    with_pixel(f.depth, [&]<class Pixel> { k.of<Pixel>().grain(f, {frame_seed, luminance, chromatic, true}, rows); });
}

}  // namespace splintra
