#include "render/kernels.h"

namespace splintra {

namespace {

template <class Pixel>
PassKernels<Pixel> pass_kernels([[maybe_unused]] Isa isa) {
    using namespace kernels;
    PassKernels<Pixel> k{&transfer_block_baseline<Pixel>, &grain_baseline<Pixel>, &blend_baseline<Pixel>,
                         &pixelate_baseline<Pixel>};
#if defined(SPLINTRA_X86_KERNELS)
    if (isa >= Isa::Avx2)
        k = {&transfer_block_avx2<Pixel>, &grain_avx2<Pixel>, &blend_avx2<Pixel>, &pixelate_avx2<Pixel>};
    // The mosaic gains little more from 512 bits, and loses on small cells,
    // where the per-cell sums and divisions weigh most: it keeps AVX2's.
    if (isa >= Isa::Avx512) {
        k.transfer_block = &transfer_block_avx512<Pixel>;
        k.grain = &grain_avx512<Pixel>;
        k.blend = &blend_avx512<Pixel>;
    }
#endif
    return k;
}

}  // namespace

Kernels kernels_for(Isa isa) {
    return {pass_kernels<PF_Pixel>(isa), pass_kernels<PF_Pixel16>(isa), pass_kernels<PF_PixelFloat>(isa)};
}

}  // namespace splintra
