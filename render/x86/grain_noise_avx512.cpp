#include "render/grain_noise_loops.h"
#include "render/kernels.h"
#include "render/x86/target.h"

namespace splintra {

namespace {

// Twice AVX2's lanes for the hashes and clamps.
template <class Pixel>
[[SPLINTRA_TARGET(avx512), gnu::flatten]] void grain_rows_avx512(const Frame &f, const GrainSteps &g, RowRange rows) {
    loops::grain<Pixel>(f, g, rows);
}

}  // namespace

const ByDepth<GrainFn> kernels::grain_avx512 = every_pixel([]<class P> { return &grain_rows_avx512<P>; });

}  // namespace splintra
