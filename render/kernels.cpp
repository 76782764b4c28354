#include "render/kernels.h"

namespace splintra {

namespace {

template <class Pixel>
PassKernels<Pixel> pass_kernels([[maybe_unused]] Isa isa) {
    using namespace kernels;
    const auto level = [](const ByDepth<TransferFn> &t, const ByDepth<GrainFn> &g, const ByDepth<BlendFn> &b,
                          const ByDepth<PixelateFn> &p) {
        return PassKernels<Pixel>{t.template of<Pixel>(), g.template of<Pixel>(), b.template of<Pixel>(),
                                  p.template of<Pixel>()};
    };
    PassKernels<Pixel> k = level(transfer_baseline, grain_baseline, blend_baseline, pixelate_baseline);
#if defined(SPLINTRA_X86_KERNELS)
    if (isa >= Isa::Avx2) k = level(transfer_avx2, grain_avx2, blend_avx2, pixelate_avx2);
    // The mosaic gains little more from 512 bits, and loses on small cells,
    // where the per-cell sums and divisions weigh most: it keeps AVX2's.
    if (isa >= Isa::Avx512) k = level(transfer_avx512, grain_avx512, blend_avx512, pixelate_avx2);
#elif defined(SPLINTRA_WASM_KERNELS)
    if (isa >= Isa::Simd128) k = level(transfer_baseline, grain_simd128, blend_simd128, pixelate_baseline);
#endif
    return k;
}

}  // namespace

Kernels kernels_for(Isa isa) {
    return {pass_kernels<PF_Pixel>(isa), pass_kernels<PF_Pixel16>(isa), pass_kernels<PF_PixelFloat>(isa),
            pass_kernels<PixelRgba8>(isa), pass_kernels<PixelRgbaFloat>(isa)};
}

}  // namespace splintra
