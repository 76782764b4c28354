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

template <class Pixel>
void kernels::transfer_block_avx2(const Frame &f, const TransferSettings &t, const BlockPlan &plan, RowRange rows) {
    transfer_cell_avx2<Pixel>(f, t, plan, rows);
}
template void kernels::transfer_block_avx2<PF_Pixel>(const Frame &, const TransferSettings &, const BlockPlan &,
                                                     RowRange);
template void kernels::transfer_block_avx2<PF_Pixel16>(const Frame &, const TransferSettings &, const BlockPlan &,
                                                       RowRange);
template void kernels::transfer_block_avx2<PF_PixelFloat>(const Frame &, const TransferSettings &, const BlockPlan &,
                                                          RowRange);

}  // namespace splintra
