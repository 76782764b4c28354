#include "render/global_pixelate_loops.h"
#include "render/kernels.h"
#include "render/x86/target.h"

namespace splintra {

namespace {

// Twice the lanes for the column sums.
template <class Pixel>
[[SPLINTRA_TARGET(avx2), gnu::flatten]] void pixelate_rows_avx2(const Frame &f, int32_t s, RowStores stores,
                                                                RowRange rows) {
    loops::pixelate<Pixel>(f, s, stores, rows);
}

}  // namespace

template <class Pixel>
void kernels::pixelate_avx2(const Frame &f, int32_t cell_size, RowStores stores, RowRange rows) {
    pixelate_rows_avx2<Pixel>(f, cell_size, stores, rows);
}
template void kernels::pixelate_avx2<PF_Pixel>(const Frame &, int32_t, RowStores, RowRange);
template void kernels::pixelate_avx2<PF_Pixel16>(const Frame &, int32_t, RowStores, RowRange);
template void kernels::pixelate_avx2<PF_PixelFloat>(const Frame &, int32_t, RowStores, RowRange);

}  // namespace splintra
