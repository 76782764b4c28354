/*
 * Builds the shared pixelate loops for AVX2 and publishes them as a table of row functions by
 * pixel type.
 */
#include "render/global_pixelate_loops.h"
#include "render/kernels.h"
#include "render/x86/target.h"

namespace splintra {

namespace {

// Twice the lanes for the column sums.
template <class Pixel>
[[SPLINTRA_TARGET(avx2), gnu::flatten]] void pixelate_rows_avx2(const Frame &f, int32_t s, RowStores stores,
                                                                RowRange rows) {
    // Flattening inlines the shared loop here, so its body gets this function's AVX2 target.
    loops::pixelate<Pixel>(f, s, stores, rows);
}

}  // namespace

const ByDepth<PixelateFn> kernels::pixelate_avx2 = every_pixel([]<class P> { return &pixelate_rows_avx2<P>; });

}  // namespace splintra
