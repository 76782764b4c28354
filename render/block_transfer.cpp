#include "render/block_transfer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "params/param_table.h"
#include "render/block_transfer_loops.h"
#include "render/kernels.h"
#include "render/random.h"

namespace splintra {

TransferSettings transfer_settings(const Snapshot &s, int32_t frame_seed) {
    const int32_t decay = s.edge_decay * s.block_size;
    const auto split = [&s](int i) {
        const ChannelOffset &o = s.split[i];
        return SplitChannel{s.rgb_split && (o.x != 0 || o.y != 0), o.x, o.y};
    };
    return {
        .frame_seed = frame_seed,
        .pixelate_step = s.pixelate_blocks > 0 ? s.pixelate_blocks * s.block_size / 100 + 1 : 1,
        .edge_decay = s.edge_decay > 0,
        .fade_width = decay >= 200 ? decay / 200 : 1,
        .fill_pattern = s.fill_pattern,
        .fill_density = s.fill_density,
        .red = split(0),
        .green = split(1),
        .blue = split(2),
        .mark_only = s.output_mode == params::kShowMask,
    };
}

const ByDepth<TransferFn> kernels::transfer_baseline =
    every_pixel([]<class P> { return &loops::transfer_patterned<loops::PlainRows, P>; });

template <class Pixel>
void transfer_block(const Frame &f, const Kernels &k, const TransferSettings &t, const BlockPlan &plan, RowRange rows) {
    const RowRange cell_rows{std::max(plan.y0, rows.begin), std::min(plan.y1, rows.end)};
    if (cell_rows.begin < cell_rows.end) k.of<Pixel>().transfer_block(f, t, plan, cell_rows);
}

namespace {

// Asks for the cache lines of bytes [p, p + span). A row of one line goes
// to the first-level cache, where the cell's copy finds it; wider rows (deep,
// split, pixelated cells) would crowd out of it the rows asked for by the
// cells in between, so they wait in the second level (split cells nearly
// twice as fast as with every row in the first). Inlined where it is asked:
// GCC takes a call whose only effect is a prefetch for one without effect,
// and drops it (a lambda holding these loops vanished so).
// WebAssembly has no prefetch: there a byte of each line is read into
// nowhere (volatile, so the reads stay), which the processor runs alongside
// the copies of the cells before, as it would the prefetches (the defaults'
// 1080p frame about a tenth faster under Node).
[[gnu::always_inline]] inline void prefetch_span(const void *p, std::ptrdiff_t span) {
    constexpr std::ptrdiff_t kLine = 64;
    const auto *begin = static_cast<const char *>(p);
#if defined(__wasm__)
    for (std::ptrdiff_t at = 0; at < span; at += kLine) (void)*static_cast<const volatile char *>(begin + at);
    (void)*static_cast<const volatile char *>(begin + span - 1);
    return;
#endif
    if (span <= kLine) {
        __builtin_prefetch(begin, 0, 3);
        __builtin_prefetch(begin + span - 1, 0, 3);
        return;
    }
    for (std::ptrdiff_t at = 0; at < span; at += kLine) __builtin_prefetch(begin + at, 0, 2);
    __builtin_prefetch(begin + span - 1, 0, 2);
}

}  // namespace

template <class Pixel>
void prefetch_block(const Frame &f, const TransferSettings &t, const BlockPlan &plan, RowRange rows) {
    if (t.mark_only) return;  // the mask view reads no source pixel
    const int32_t top = std::max(plan.y0, rows.begin), bottom = std::min(plan.y1, rows.end);
    if (top >= bottom) return;
    const int64_t ox = plan.swap ? int64_t{plan.source_x} - plan.x0 : plan.dx;
    const int64_t oy = plan.swap ? int64_t{plan.source_y} - plan.y0 : plan.dy;
    // The whole pixel's rows, then those of each split channel at its own
    // row offset; the columns of all the reads at once.
    int32_t offsets[4] = {0}, n = 1, reach_left = 0, reach_right = 0;
    for (const SplitChannel &c : {t.red, t.green, t.blue}) {
        if (!c.on) continue;
        reach_left = std::min(reach_left, c.x);
        reach_right = std::max(reach_right, c.x);
        if (std::find(offsets, offsets + n, c.y) == offsets + n) offsets[n++] = c.y;
    }
    // A snapped place lies at most step - 1 columns left of its own.
    const int32_t first = loops::clamp_to(plan.x0 + ox - (t.pixelate_step - 1) + reach_left, f.width);
    const int32_t last = loops::clamp_to(plan.x1 - 1 + ox + reach_right, f.width);
    const std::ptrdiff_t span = static_cast<std::ptrdiff_t>(last + 1 - first) * static_cast<std::ptrdiff_t>(sizeof(Pixel));
    for (const int32_t dy : std::span(offsets, static_cast<std::size_t>(n))) {
        // Rows of the band itself were just read by its copy or mosaic.
        if (top + oy + dy >= rows.begin && bottom + oy + dy <= rows.end) continue;
        const int32_t step = t.pixelate_step;
        if (step == 1) {
            // Unsnapped rows follow each other; those past an edge clamp to it.
            const int32_t last_row = loops::clamp_to(bottom - 1 + oy + dy, f.height);
            for (int32_t sy = loops::clamp_to(top + oy + dy, f.height); sy <= last_row; ++sy)
                prefetch_span(f.src_row<Pixel>(sy) + first, span);
            continue;
        }
        // Snapped rows are the multiples of the step between the snaps of the
        // first and last row, two divisions a cell rather than one a row;
        // those past an edge clamp to it, and each is asked for once.
        int32_t previous = -1;
        for (int64_t v = loops::snap(top + oy, step), end = loops::snap(bottom - 1 + oy, step); v <= end; v += step) {
            const int32_t sy = loops::clamp_to(v + dy, f.height);
            if (std::exchange(previous, sy) != sy) prefetch_span(f.src_row<Pixel>(sy) + first, span);
        }
    }
}

template void prefetch_block<PF_Pixel>(const Frame &, const TransferSettings &, const BlockPlan &, RowRange);
template void prefetch_block<PF_Pixel16>(const Frame &, const TransferSettings &, const BlockPlan &, RowRange);
template void prefetch_block<PF_PixelFloat>(const Frame &, const TransferSettings &, const BlockPlan &, RowRange);
template void transfer_block<PF_PixelFloat>(const Frame &, const Kernels &, const TransferSettings &,
                                           const BlockPlan &, RowRange);
template void prefetch_block<PixelRgba8>(const Frame &, const TransferSettings &, const BlockPlan &, RowRange);
template void prefetch_block<PixelRgbaFloat>(const Frame &, const TransferSettings &, const BlockPlan &, RowRange);
template void transfer_block<PixelRgba8>(const Frame &, const Kernels &, const TransferSettings &,
                                           const BlockPlan &, RowRange);
template void transfer_block<PixelRgbaFloat>(const Frame &, const Kernels &, const TransferSettings &,
                                           const BlockPlan &, RowRange);
template void transfer_block<PF_Pixel>(const Frame &, const Kernels &, const TransferSettings &, const BlockPlan &,
                                      RowRange);
template void transfer_block<PF_Pixel16>(const Frame &, const Kernels &, const TransferSettings &, const BlockPlan &,
                                        RowRange);

}  // namespace splintra
