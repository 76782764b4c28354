#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "render/block_transfer.h"
#include "render/divisor.h"
#include "render/frame.h"
#include "render/random.h"
#include "render/snapshot.h"
#include "sdk/effect_sdk.h"

namespace splintra {

// The block pass's derived values, computed once per frame.
struct Selection {
    int32_t frame_seed;
    int32_t block_size, aspect;
    int32_t rows, columns;
    int32_t shape;         // a "Block Shape" value; "Mixed" draws one per cell
    int32_t jitter_reach;  // 0: no jitter draws
    bool gate;             // luma gating
    bool invert;
    int32_t gate_level, feather_width;
    bool freeze;
    bool freeze_moving;
    int32_t motion_level;
    double freeze_strength;
    int32_t corrupt_amount;
    int32_t displacement_x, displacement_y;
    rng::Draws draws;  // "Block Selection"
    // The frame's divisors of the draws, each set up once.
    Divisor jitter_span, displacement_x_span, displacement_y_span, by_columns, by_rows;
};

// The corrupted cells of one cell row, plan entries [first, end), which
// together cover the pixel rows [top, bottom).
struct CellRow {
    std::size_t first, end;
    int32_t top, bottom;
};

// Every decision of the block pass for one frame, taken before any pixel is
// drawn: a pure function of the source and the parameters. Cell row r keeps
// its corrupted cells in row-major order from entry r x columns on.
struct BlockPlans {
    Selection selection;
    TransferSettings transfer;
    std::unique_ptr<BlockPlan[]> cells;
    std::unique_ptr<CellRow[]> rows;
    int32_t rows_per_chunk;
};

// Room for the plan of a frame; false when the memory cannot be had.
bool prepare_blocks(const Frame &f, const Snapshot &s, int32_t frame_seed, BlockPlans &plans);

// The cells are decided in chunks of whole cell rows, each chunk on its own
// and in any order or at once, since a chunk writes only its rows' entries.
A_long plan_chunks(const BlockPlans &plans);
void plan_blocks(const Frame &f, BlockPlans &plans, A_long chunk);

// Re-draws the planned cells that meet rows, each clipped to them, in
// row-major order, so that where jittered cells overlap the later one wins
// whatever the split into ranges.
void transfer_blocks(const Frame &f, const Kernels &k, const BlockPlans &plans, RowRange rows);

// The whole block pass over the whole frame, marking the mask if present;
// PF_Err_OUT_OF_MEMORY, with nothing drawn, when the plan cannot be held.
[[nodiscard]] PF_Err block_pass(const Frame &f, const Kernels &k, const Snapshot &s, int32_t frame_seed);

}  // namespace splintra
