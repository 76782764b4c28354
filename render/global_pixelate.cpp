#include "render/global_pixelate.h"

#include "render/global_pixelate_loops.h"
#include "render/kernels.h"

namespace splintra {

const ByDepth<PixelateFn> kernels::pixelate_baseline = {&loops::pixelate<PF_Pixel>, &loops::pixelate<PF_Pixel16>,
                                                        &loops::pixelate<PF_PixelFloat>};

void global_pixelate(const Frame &f, const Kernels &k, int32_t cell_size, RowStores stores, RowRange rows) {
    if (rows.begin >= rows.end) return;
    with_pixel(f.depth, [&]<class Pixel> { k.of<Pixel>().pixelate(f, cell_size, stores, rows); });
}

}  // namespace splintra
