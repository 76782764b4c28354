#include "render/block_select.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "params/param_table.h"
#include "render/block_transfer.h"
#include "render/random.h"

namespace splintra {

namespace {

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
};

// Cells cover the frame from the top-left; the last row and column may reach
// past it. Written so that no sum can pass 2^31.
int32_t cell_count(int32_t pixels, int32_t block_size) { return pixels > 0 ? (pixels - 1) / block_size + 1 : 0; }

// ceiling is the channel value counted as white for gating and motion: 255,
// or 32767 in deep frames (one below the host's white, kept on purpose).
Selection selection(const Frame &f, const Snapshot &s, int32_t frame_seed, int32_t ceiling) {
    return {
        .frame_seed = frame_seed,
        .block_size = s.block_size,
        .aspect = s.block_aspect,
        .rows = cell_count(f.height, s.block_size),
        .columns = cell_count(f.width, s.block_size),
        .shape = s.block_shape,
        .jitter_reach = s.block_jitter * s.block_size / 100,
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
    };
}

template <class Pixel>
int32_t luma(const Pixel &p) {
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
bool passes_gate(const Selection &sel, int32_t sample_luma, uint32_t &state) {
    if (!sel.gate) return true;
    const int32_t g = sel.invert ? sel.gate_level - sample_luma : sample_luma - sel.gate_level;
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
                   int32_t sample_luma) {
    if (!sel.freeze) return sel.frame_seed;
    const int32_t motion = std::abs(sample_luma - luma(f.src_row<Pixel>(y0)[x0]));
    const bool candidate = sel.freeze_moving ? motion >= sel.motion_level : motion < sel.motion_level;
    if (candidate && sel.freeze_strength > rng::freeze_draw(sel.frame_seed, r, c, sel.draws))
        return rng::freeze_seed(r, c);
    return sel.frame_seed;
}

template <class Pixel>
std::optional<BlockPlan> plan_cell(const Frame &f, const Selection &sel, int32_t r, int32_t c) {
    const int32_t shape = sel.shape == params::kMixed ? rng::shape_draw(sel.frame_seed, r, c, sel.draws) : sel.shape;
    const Size size = shaped_size(shape, sel.block_size, sel.aspect);

    uint32_t state = rng::cell_state_start(sel.frame_seed, r, c);
    int64_t x = int64_t{c} * sel.block_size, y = int64_t{r} * sel.block_size;
    if (sel.jitter_reach > 0) {
        state = rng::lcg_step(state);
        x += rng::jitter_offset(state, sel.jitter_reach, sel.draws);
        state = rng::lcg_step(state);
        y += rng::jitter_offset(state, sel.jitter_reach, sel.draws);
    }

    // A cell jittered past the left or top edge keeps its full size inside
    // the frame; one reaching past the right or bottom edge is cut there.
    if (x >= f.width || y >= f.height) return std::nullopt;
    const int32_t x0 = static_cast<int32_t>(std::max<int64_t>(x, 0));
    const int32_t y0 = static_cast<int32_t>(std::max<int64_t>(y, 0));
    const int32_t x1 = x0 + std::min(size.w, f.width - x0);
    const int32_t y1 = y0 + std::min(size.h, f.height - y0);

    const int32_t sample_luma = luma(f.src_row<Pixel>(y0 + (y1 - y0) / 2)[x0 + (x1 - x0) / 2]);
    if (!passes_gate(sel, sample_luma, state)) return std::nullopt;
    state = rng::lcg_step(state);
    if (rng::corrupt_draw(state, sel.draws) >= sel.corrupt_amount) return std::nullopt;

    // The freeze leaves the cell state alone, so deciding it after the corrupt
    // draw changes nothing and spares the work for cells left as they are.
    const uint32_t b = rng::block_hash(block_seed<Pixel>(f, sel, r, c, x0, y0, sample_luma), r, c);
    BlockPlan plan{.cell_row = r, .cell_column = c, .x0 = x0, .y0 = y0, .x1 = x1, .y1 = y1,
                   .swap = rng::mode_draw(b, sel.draws), .dx = 0, .dy = 0, .source_x = 0, .source_y = 0};
    if (plan.swap) {
        plan.source_x =
            static_cast<int32_t>(rng::x_draw(b, sel.draws) % static_cast<uint32_t>(sel.columns)) * sel.block_size;
        plan.source_y =
            static_cast<int32_t>(rng::y_draw(b, sel.draws) % static_cast<uint32_t>(sel.rows)) * sel.block_size;
    } else {
        plan.dx = rng::range_draw(rng::x_draw(b, sel.draws), sel.displacement_x);
        plan.dy = rng::range_draw(rng::y_draw(b, sel.draws), sel.displacement_y);
    }
    return plan;
}

// Row-major, each corrupted cell transferred before the next is decided:
// where jittered cells overlap, the later one wins.
template <class Pixel>
void run(const Frame &f, const Snapshot &s, int32_t frame_seed) {
    const Selection sel = selection(f, s, frame_seed, Depth<Pixel>::kGateMax);
    const TransferSettings t = transfer_settings(s, frame_seed);
    for (int32_t r = 0; r < sel.rows; ++r)
        for (int32_t c = 0; c < sel.columns; ++c)
            if (const std::optional<BlockPlan> plan = plan_cell<Pixel>(f, sel, r, c))
                transfer_block<Pixel>(f, t, *plan);
}

}  // namespace

void block_pass(const Frame &f, const Snapshot &s, int32_t frame_seed) {
    if (f.deep)
        run<PF_Pixel16>(f, s, frame_seed);
    else
        run<PF_Pixel>(f, s, frame_seed);
}

}  // namespace splintra
