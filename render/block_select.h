#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/block_transfer.h"
#include "render/frame.h"
#include "render/snapshot.h"

namespace splintra {

// The corrupted cells of one cell row: plan entries [first, end), which
// together cover the pixel rows [top, bottom).
struct CellRow {
    std::size_t first, end;
    int32_t top, bottom;
};

// Every decision of the block pass for one frame, taken before any pixel is
// drawn: a pure function of the source and the parameters.
struct BlockPlans {
    TransferSettings transfer;
    std::vector<BlockPlan> cells;  // row-major
    std::vector<CellRow> rows;     // only cell rows holding a corrupted cell
};

// Decides every cell of the block grid. Throws std::bad_alloc when the plan
// cannot be held.
BlockPlans plan_blocks(const Frame &f, const Snapshot &s, int32_t frame_seed);

// Re-draws the planned cells that meet rows, each clipped to them, in
// row-major order, so that where jittered cells overlap the later one wins
// whatever the split into ranges.
void transfer_blocks(const Frame &f, const BlockPlans &plans, RowRange rows);

// The whole block pass over the whole frame, marking the mask if present.
void block_pass(const Frame &f, const Snapshot &s, int32_t frame_seed);

}  // namespace splintra
