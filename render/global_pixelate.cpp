#include "render/global_pixelate.h"

#include "render/global_pixelate_loops.h"
#include "render/kernels.h"

namespace splintra {

template <class Pixel>
void kernels::pixelate_baseline(const Frame &f, int32_t cell_size, RowStores stores, RowRange rows) {
    loops::pixelate<Pixel>(f, cell_size, stores, rows);
}
template void kernels::pixelate_baseline<PF_Pixel>(const Frame &, int32_t, RowStores, RowRange);
template void kernels::pixelate_baseline<PF_Pixel16>(const Frame &, int32_t, RowStores, RowRange);
template void kernels::pixelate_baseline<PF_PixelFloat>(const Frame &, int32_t, RowStores, RowRange);

void global_pixelate(const Frame &f, const Kernels &k, int32_t cell_size, RowStores stores, RowRange rows) {
    if (rows.begin >= rows.end) return;
    with_pixel(f.depth, [&]<class Pixel> { k.of<Pixel>().pixelate(f, cell_size, stores, rows); });
}

}  // namespace splintra
