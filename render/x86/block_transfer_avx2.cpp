#include "render/block_transfer_loops.h"
#include "render/kernels.h"
#include "render/x86/target.h"

namespace splintra {

namespace {

// The runs gain from wider lanes, "Scatter" also from AVX2's 32-bit multiply.
template <class Pixel>
[[SPLINTRA_TARGET(avx2), gnu::flatten]] void transfer_cell_avx2(const Frame &f, const TransferSettings &t,
                                                                const BlockPlan &plan, RowRange rows) {
    loops::transfer_patterned<loops::PlainRows, Pixel>(f, t, plan, rows);
}

}  // namespace

const ByDepth<TransferFn> kernels::transfer_avx2 = every_pixel([]<class P> { return &transfer_cell_avx2<P>; });

}  // namespace splintra
