#include "render/block_select.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>

#include "params/param_table.h"
#include "render/kernels.h"
#include "render/random.h"

namespace splintra {

namespace {

// Cells cover the frame from the top-left; the last row and column may reach
// past it. Written so that no sum can pass 2^31.
int32_t cell_count(int32_t pixels, int32_t block_size) { return pixels > 0 ? (pixels - 1) / block_size + 1 : 0; }

// The divisor 2 x reach + 1 of a range draw, formed in 32 bits as the draw forms it.
Divisor range_span(int32_t reach) { return Divisor(2u * rng::bits(reach) + 1u); }

// A whole number in [-reach, reach] from v, by the frame's divisor of its span
// (reach 0 always gives 0). The subtraction is done unsigned and read back as
// signed, which is exact for reach >= 0. Jitter offsets draw the stepped cell
// state so, the x offset from the first step, the y offset from the second.
int32_t range_draw(uint32_t v, const Divisor &span, int32_t reach) {
    return static_cast<int32_t>(span.remainder(v) - rng::bits(reach));
}

// ceiling is the channel value counted as white for gating and motion: 255,
// or 32767 in deep frames (one below the host's white, kept on purpose).
Selection selection(const Frame &f, const Snapshot &s, int32_t frame_seed, int32_t ceiling) {
    const int32_t rows = cell_count(f.height, s.block_size), columns = cell_count(f.width, s.block_size);
    const int32_t jitter_reach = s.block_jitter * s.block_size / 100;
    return {
        .frame_seed = frame_seed,
        .block_size = s.block_size,
        .aspect = s.block_aspect,
        .rows = rows,
        .columns = columns,
        .shape = s.block_shape,
        .jitter_reach = jitter_reach,
        .gate = s.threshold > 0,
        .invert = s.invert,
        .gate_level = ceiling * s.threshold / 100,
        .feather_width = std::max(1, ceiling * s.feather / 100),
        .freeze = s.freeze && s.freeze_strength > 0,
        .freeze_moving = s.freeze_mode != params::kFreezeStatic,
        .motion_level = ceiling * s.motion_threshold / 100,
        .freeze_strength = static_cast<double>(s.freeze_strength) / 100.0,
        .corrupt_amount = s.corrupt_amount,
        .displacement_x = s.displacement_x,
        .displacement_y = s.displacement_y,
        .draws = s.block_selection,
        .jitter_span = range_span(jitter_reach),
        .displacement_x_span = range_span(s.displacement_x),
        .displacement_y_span = range_span(s.displacement_y),
        .by_columns = Divisor(static_cast<uint32_t>(std::max(columns, 1))),
        .by_rows = Divisor(static_cast<uint32_t>(std::max(rows, 1))),
    };
}

// A float channel as the deep value it stands for, v x 32768 rounded to
// nearest, so a float picture on the deep grid is decided as its deep copy
// is. Values above white stay above it and count as bright; the bound keeps
// the luma's sum in 64 bits, and NaN counts as black.
inline int64_t deep_value(float v) {
    constexpr double kBound = 0x1p40;
    const double d = std::floor(static_cast<double>(v) * 32768.0 + 0.5);  // exact: v has 24 bits
    if (std::isnan(d)) return 0;
    return static_cast<int64_t>(std::clamp(d, -kBound, kBound));
}

template <class Pixel>
int64_t luma(const Pixel &p) {
    if constexpr (kFloat<Pixel>)
        return (77 * deep_value(p.red) + 150 * deep_value(p.green) + 29 * deep_value(p.blue)) >> 8;
    else
        return (77 * p.red + 150 * p.green + 29 * p.blue) >> 8;
}

struct Size {
    int32_t w, h;
};

// Strips and columns stand on the square grid's origins, so they do not tile.
Size shaped_size(int32_t shape, int32_t block_size, int32_t aspect) {
    const int32_t thin = std::max(1, block_size / aspect);
    switch (shape) {
        case params::kHStrips:
            return {block_size, thin};
        case params::kVColumns:
            return {thin, block_size};
        default:
            return {block_size, block_size};
    }
}

// Cells whose luma lies up to the feather width short of the threshold level
// pass by chance, rising linearly to certain at the level; that chance is the
// one place the gate steps the cell state.
bool passes_gate(const Selection &sel, int64_t sample_luma, uint32_t &state) {
    if (!sel.gate) return true;
    const int64_t g = sel.invert ? sel.gate_level - sample_luma : sample_luma - sel.gate_level;
    if (g >= 0) return true;
    if (g < -sel.feather_width) return false;
    state = rng::lcg_step(state);
    const double keep = static_cast<double>(g + sel.feather_width) / static_cast<double>(sel.feather_width);
    return rng::feather_draw(state, sel.draws) <= keep;
}

// The effect keeps no earlier frame, so "motion" is the luma difference
// between the cell's centre and its top-left corner within this one.
template <class Pixel>
int32_t block_seed(const Frame &f, const Selection &sel, int32_t r, int32_t c, int32_t x0, int32_t y0,
                   int64_t sample_luma) {
    if (!sel.freeze) return sel.frame_seed;
    const int64_t motion = std::abs(sample_luma - luma(f.src_row<Pixel>(y0)[x0]));
    const bool candidate = sel.freeze_moving ? motion >= sel.motion_level : motion < sel.motion_level;
    if (candidate && sel.freeze_strength > rng::freeze_draw(sel.frame_seed, r, c, sel.draws))
        return rng::freeze_seed(r, c);
    return sel.frame_seed;
}

// Where a cell lies, drawn before anything looks at the picture, with the
// cell state after its jitter draws.
struct Placed {
    int32_t x0, y0, x1, y1;
    uint32_t state;
};

std::optional<Placed> place_cell(const Frame &f, const Selection &sel, int32_t r, int32_t c) {
    const int32_t shape = sel.shape == params::kMixed ? rng::shape_draw(sel.frame_seed, r, c, sel.draws) : sel.shape;
    const Size size = shaped_size(shape, sel.block_size, sel.aspect);

    uint32_t state = rng::cell_state_start(sel.frame_seed, r, c);
    int64_t x = int64_t{c} * sel.block_size, y = int64_t{r} * sel.block_size;
    if (sel.jitter_reach > 0) {
        state = rng::lcg_step(state);
        x += range_draw(rng::drawn(state, sel.draws), sel.jitter_span, sel.jitter_reach);
        state = rng::lcg_step(state);
        y += range_draw(rng::drawn(state, sel.draws), sel.jitter_span, sel.jitter_reach);
    }

    // A cell jittered past the left or top edge keeps its full size inside
    // the frame; one reaching past the right or bottom edge is cut there.
    if (x >= f.width || y >= f.height) return std::nullopt;
    const int32_t x0 = static_cast<int32_t>(std::max<int64_t>(x, 0));
    const int32_t y0 = static_cast<int32_t>(std::max<int64_t>(y, 0));
    return Placed{x0, y0, x0 + std::min(size.w, f.width - x0), y0 + std::min(size.h, f.height - y0), state};
}

// Only gating and the freeze look at the picture: at the cell's centre, and
// the freeze also at its top-left corner.
bool reads_picture(const Selection &sel) { return sel.gate || sel.freeze; }

template <class Pixel>
const Pixel &sample(const Frame &f, const Placed &p) {
    return f.src_row<Pixel>(p.y0 + (p.y1 - p.y0) / 2)[p.x0 + (p.x1 - p.x0) / 2];
}

template <class Pixel>
std::optional<BlockPlan> decide_cell(const Frame &f, const Selection &sel, int32_t r, int32_t c, Placed p) {
    const int64_t sample_luma = reads_picture(sel) ? luma(sample<Pixel>(f, p)) : 0;
    if (!passes_gate(sel, sample_luma, p.state)) return std::nullopt;
    p.state = rng::lcg_step(p.state);
    if (rng::corrupt_draw(p.state, sel.draws) >= sel.corrupt_amount) return std::nullopt;

    // The freeze leaves the cell state alone, so deciding it after the corrupt
    // draw changes nothing and spares the work for cells left as they are.
    const uint32_t b = rng::block_hash(block_seed<Pixel>(f, sel, r, c, p.x0, p.y0, sample_luma), r, c);
    BlockPlan plan{.cell_row = r, .cell_column = c, .x0 = p.x0, .y0 = p.y0, .x1 = p.x1, .y1 = p.y1,
                   .swap = rng::mode_draw(b, sel.draws), .dx = 0, .dy = 0, .source_x = 0, .source_y = 0};
    if (plan.swap) {
        plan.source_x = static_cast<int32_t>(sel.by_columns.remainder(rng::x_draw(b, sel.draws))) * sel.block_size;
        plan.source_y = static_cast<int32_t>(sel.by_rows.remainder(rng::y_draw(b, sel.draws))) * sel.block_size;
    } else {
        plan.dx = range_draw(rng::x_draw(b, sel.draws), sel.displacement_x_span, sel.displacement_x);
        plan.dy = range_draw(rng::y_draw(b, sel.draws), sel.displacement_y_span, sel.displacement_y);
    }
    return plan;
}

// Enough cells per chunk to pay for a hand-over to another thread, few
// enough that the chunks of a frame spread evenly over eight or more (a 4K
// frame of 16-pixel cells: a chunk per cell row).
constexpr int64_t kChunkCells = 256;

// Cells placed ahead of their decisions: enough misses in flight to hide
// the memory's latency.
constexpr int32_t kPlacedAhead = 32;

template <class Pixel>
void plan_rows(const Frame &f, BlockPlans &plans, int32_t r0, int32_t r1) {
    const Selection &sel = plans.selection;
    for (int32_t r = r0; r < r1; ++r) {
        const std::size_t first = static_cast<std::size_t>(r) * static_cast<std::size_t>(sel.columns);
        CellRow row{.first = first, .end = first, .top = f.height, .bottom = 0};
        for (int32_t c0 = 0; c0 < sel.columns; c0 += kPlacedAhead) {
            // A group of cells is placed before any is decided, so the pixels
            // the decisions read (each a cache miss, the cells' rows jittered
            // apart) are fetched together.
            const int32_t n = std::min(kPlacedAhead, sel.columns - c0);
            std::optional<Placed> placed[kPlacedAhead];
            for (int32_t i = 0; i < n; ++i) {
                placed[i] = place_cell(f, sel, r, c0 + i);
                if (!placed[i] || !reads_picture(sel)) continue;
                __builtin_prefetch(&sample<Pixel>(f, *placed[i]));
                if (sel.freeze) __builtin_prefetch(f.src_row<Pixel>(placed[i]->y0) + placed[i]->x0);
            }
            for (int32_t i = 0; i < n; ++i) {
                if (!placed[i]) continue;
                if (const std::optional<BlockPlan> cell = decide_cell<Pixel>(f, sel, r, c0 + i, *placed[i])) {
                    plans.cells[row.end++] = *cell;
                    row.top = std::min(row.top, cell->y0);
                    row.bottom = std::max(row.bottom, cell->y1);
                }
            }
        }
        plans.rows[static_cast<std::size_t>(r)] = row;
    }
}

constexpr std::size_t kPrefetchCells = 4;

template <class Pixel>
void transfer(const Frame &f, const Kernels &k, const BlockPlans &plans, RowRange rows) {
    for (int32_t r = 0; r < plans.selection.rows; ++r) {
        const CellRow &row = plans.rows[static_cast<std::size_t>(r)];
        if (row.end == row.first || row.bottom <= rows.begin || row.top >= rows.end) continue;
        // A cell's source may lie anywhere in the frame: its lines are asked
        // for a few cells ahead, so that several are on their way at once.
        const std::size_t ahead = std::min(row.end, row.first + kPrefetchCells);
        for (std::size_t i = row.first; i < ahead; ++i) prefetch_block<Pixel>(f, plans.transfer, plans.cells[i], rows);
        for (std::size_t i = row.first; i < row.end; ++i) {
            if (i + kPrefetchCells < row.end)
                prefetch_block<Pixel>(f, plans.transfer, plans.cells[i + kPrefetchCells], rows);
            const BlockPlan &cell = plans.cells[i];
            if (cell.y1 > rows.begin && cell.y0 < rows.end) transfer_block<Pixel>(f, k, plans.transfer, cell, rows);
        }
    }
}

}  // namespace

bool prepare_blocks(const Frame &f, const Snapshot &s, int32_t frame_seed, BlockPlans &plans) {
    plans.selection = selection(f, s, frame_seed, with_pixel(f, []<class Pixel> { return Depth<Pixel>::kGateMax; }));
    plans.transfer = transfer_settings(s, frame_seed);
    const Selection &sel = plans.selection;
    const std::size_t cells = static_cast<std::size_t>(sel.rows) * static_cast<std::size_t>(sel.columns);
    if (cells > SIZE_MAX / sizeof(BlockPlan)) return false;
    // Left uninitialised: only the corrupted cells' entries are ever written or read.
    plans.cells.reset(new (std::nothrow) BlockPlan[cells]);
    plans.rows.reset(new (std::nothrow) CellRow[static_cast<std::size_t>(sel.rows)]);
    plans.rows_per_chunk = static_cast<int32_t>(std::max<int64_t>(1, kChunkCells / std::max(sel.columns, 1)));
    return (plans.cells || cells == 0) && (plans.rows || sel.rows == 0);
}

A_long plan_chunks(const BlockPlans &plans) {
    const int32_t rows = plans.selection.rows;
    return rows == 0 ? 0 : (rows - 1) / plans.rows_per_chunk + 1;
}

void plan_blocks(const Frame &f, BlockPlans &plans, A_long chunk) {
    const int32_t r0 = static_cast<int32_t>(chunk) * plans.rows_per_chunk;
    const int32_t r1 = r0 + std::min(plans.rows_per_chunk, plans.selection.rows - r0);
    with_pixel(f, [&]<class Pixel> { plan_rows<Pixel>(f, plans, r0, r1); });
}

void transfer_blocks(const Frame &f, const Kernels &k, const BlockPlans &plans, RowRange rows) {
    with_pixel(f, [&]<class Pixel> { transfer<Pixel>(f, k, plans, rows); });
}

PF_Err block_pass(const Frame &f, const Kernels &k, const Snapshot &s, int32_t frame_seed) {
    BlockPlans plans;
    if (!prepare_blocks(f, s, frame_seed, plans)) return PF_Err_OUT_OF_MEMORY;
    for (A_long i = 0; i < plan_chunks(plans); ++i) plan_blocks(f, plans, i);
    transfer_blocks(f, k, plans, RowRange{0, f.height});
    return PF_Err_NONE;
}

}  // namespace splintra
