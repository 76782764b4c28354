/*
 * Runs the mosaic through the kernel table k, where the frame's depth and channel order select the
 * loop compiled for its pixel type.
 */
#include "render/global_pixelate.h"

#include "render/global_pixelate_loops.h"
#include "render/kernels.h"

namespace splintra {

const ByDepth<PixelateFn> kernels::pixelate_baseline = every_pixel([]<class P> { return &loops::pixelate<P>; });

// An empty range returns before any kernel is called.
void global_pixelate(const Frame &f, const Kernels &k, int32_t cell_size, RowStores stores, RowRange rows) {
    if (rows.begin >= rows.end) return;
    with_pixel(f, [&]<class Pixel> { k.of<Pixel>().pixelate(f, cell_size, stores, rows); });
}

}  // namespace splintra
