#include "render/grain_noise_loops.h"
#include "render/kernels.h"
#include "render/x86/target.h"

namespace splintra {

namespace {

// The hash and LCG multiplies want AVX2's 32-bit multiply; the baseline has
// to build each from two 64-bit ones.
template <class Pixel>
[[SPLINTRA_TARGET(avx2), gnu::flatten]] void grain_rows_avx2(const Frame &f, const GrainSteps &g, RowRange rows) {
    loops::grain<Pixel>(f, g, rows);
}

}  // namespace

template <class Pixel>
void kernels::grain_avx2(const Frame &f, const GrainSteps &g, RowRange rows) {
    grain_rows_avx2<Pixel>(f, g, rows);
}
template void kernels::grain_avx2<PF_Pixel>(const Frame &, const GrainSteps &, RowRange);
template void kernels::grain_avx2<PF_Pixel16>(const Frame &, const GrainSteps &, RowRange);
template void kernels::grain_avx2<PF_PixelFloat>(const Frame &, const GrainSteps &, RowRange);

}  // namespace splintra
