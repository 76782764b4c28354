#include "render/opacity_blend.h"

#include "render/kernels.h"
#include "render/opacity_blend_loops.h"

namespace splintra {

template <class Pixel>
void kernels::blend_baseline(const Frame &f, const BlendSteps &b, RowRange rows) {
    loops::blend_plain<Pixel>(f, b, rows);
}
template void kernels::blend_baseline<PF_Pixel>(const Frame &, const BlendSteps &, RowRange);
template void kernels::blend_baseline<PF_Pixel16>(const Frame &, const BlendSteps &, RowRange);
template void kernels::blend_baseline<PF_PixelFloat>(const Frame &, const BlendSteps &, RowRange);

void opacity_blend(const Frame &f, const Kernels &k, int32_t opacity, RowRange rows) {
    with_pixel(f.depth, [&]<class Pixel> { k.of<Pixel>().blend(f, {opacity, false}, rows); });
}

void opacity_blend_from_source(const Frame &f, const Kernels &k, int32_t opacity, RowRange rows) {
    with_pixel(f.depth, [&]<class Pixel> { k.of<Pixel>().blend(f, {opacity, true}, rows); });
}

}  // namespace splintra
