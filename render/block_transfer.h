// Re-draws one corrupted cell: each pixel of the cell rectangle that passes
// the fill pattern is copied from a displaced or swapped place of the source,
// optionally snapped to a coarser grid, split into offset colour channels and
// faded toward the undisplaced source near the cell's sides.
#pragma once

#include <cstdint>

#include "render/frame.h"
#include "render/snapshot.h"
#include "sdk/effect_sdk.h"

namespace splintra {

struct Kernels;

// One corrupted cell as block selection hands it over.
struct BlockPlan {
    int32_t cell_row, cell_column;
    int32_t x0, y0, x1, y1;      // the cell rectangle, half-open, inside the frame
    bool swap;                   // copy another grid cell rather than a displaced place
    int32_t dx, dy;              // shift mode: added to each output coordinate
    int32_t source_x, source_y;  // swap mode: top-left of the grid cell copied
};

struct SplitChannel {
    bool on;  // split on and at least one offset non-zero
    int32_t x, y;
};

// What the transfer takes from the parameters, derived once per frame.
struct TransferSettings {
    int32_t frame_seed;
    int32_t pixelate_step;  // 1 leaves source places as they are
    bool edge_decay;
    int32_t fade_width;
    int32_t fill_pattern, fill_density;
    SplitChannel red, green, blue;
    bool mark_only;  // "Show Mask" replaces every pixel, so only the mask is marked
};

TransferSettings transfer_settings(const Snapshot &s, int32_t frame_seed);

// Writes only the plan's rectangle within rows, and its mask bytes when
// f.mask is set. The pattern and the edge fade stay those of the whole cell.
template <class Pixel>
void transfer_block(const Frame &f, const Kernels &k, const TransferSettings &t, const BlockPlan &plan, RowRange rows);

// Asks the memory system for the source lines the transfer of plan within
// rows will read, so that a cell copied from a far place of the frame does
// not wait for memory row by row. Changes nothing the render computes.
template <class Pixel>
void prefetch_block(const Frame &f, const TransferSettings &t, const BlockPlan &plan, RowRange rows);

extern template void prefetch_block<PF_Pixel>(const Frame &, const TransferSettings &, const BlockPlan &, RowRange);
extern template void prefetch_block<PF_Pixel16>(const Frame &, const TransferSettings &, const BlockPlan &, RowRange);
extern template void transfer_block<PF_Pixel>(const Frame &, const Kernels &, const TransferSettings &,
                                             const BlockPlan &, RowRange);
extern template void transfer_block<PF_Pixel16>(const Frame &, const Kernels &, const TransferSettings &,
                                               const BlockPlan &, RowRange);
extern template void prefetch_block<PF_PixelFloat>(const Frame &, const TransferSettings &, const BlockPlan &,
                                                   RowRange);
extern template void transfer_block<PF_PixelFloat>(const Frame &, const Kernels &, const TransferSettings &,
                                                  const BlockPlan &, RowRange);
extern template void prefetch_block<PixelRgba8>(const Frame &, const TransferSettings &, const BlockPlan &,
                                                   RowRange);
extern template void prefetch_block<PixelRgbaFloat>(const Frame &, const TransferSettings &, const BlockPlan &,
                                                   RowRange);
extern template void transfer_block<PixelRgba8>(const Frame &, const Kernels &, const TransferSettings &,
                                                  const BlockPlan &, RowRange);
extern template void transfer_block<PixelRgbaFloat>(const Frame &, const Kernels &, const TransferSettings &,
                                                  const BlockPlan &, RowRange);

}  // namespace splintra
