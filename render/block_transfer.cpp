#include "render/block_transfer.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "render/fill_pattern.h"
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
        .isa = machine_isa(),
    };
}

namespace {

// Snaps toward zero: the remainder of truncating division keeps the sign of
// the coordinate, so -3 with step 2 becomes -2. Multiples count from the
// source world's origin, not the cell's.
int64_t snap(int64_t v, int32_t step) { return step > 1 ? v - v % step : v; }

// The edge clamp. Source places are computed in 64 bits: a displacement or an
// offset may reach past either end of the frame.
int32_t clamp_to(int64_t v, int32_t size) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, size - 1)); }

template <class Channel>
Channel blend(Channel s, Channel o, double u, double v) {
    // A convex mix of two channel values stays within the channel; truncated, never rounded.
    return static_cast<Channel>(static_cast<int32_t>(s * u + o * v));
}

// Fades the written pixel toward the undisplaced source pixel at edge distance e < f.
template <class Pixel>
void fade(Pixel &out, const Pixel &source, int32_t e, int32_t f) {
    const double v = static_cast<double>(e) / static_cast<double>(f);
    const double u = 1.0 - v;
    out.alpha = blend(source.alpha, out.alpha, u, v);
    out.red = blend(source.red, out.red, u, v);
    out.green = blend(source.green, out.green, u, v);
    out.blue = blend(source.blue, out.blue, u, v);
}

// The source row a split channel reads for output row k, or null when that
// channel is not split.
template <class Pixel>
const Pixel *split_row(const Frame &f, const SplitChannel &c, int64_t sy) {
    return c.on ? f.src_row<Pixel>(clamp_to(sy + c.y, f.height)) : nullptr;
}

// Everything is taken by value: a byte store to the mask may alias any field
// behind a reference, which would reload the settings for every pixel. The
// loop is scalar, so it stays out of the flattened builds below: inlined, it
// would gain nothing from AVX2 and lose registers to its neighbours.
template <class Pixel, class Fill>
[[gnu::noinline]] void transfer_pixels(const Frame f, const TransferSettings t, const BlockPlan p, const Fill fill,
                                      int64_t ox, int64_t oy, const RowRange rows) {
    const int32_t step = t.pixelate_step;
    for (int32_t k = rows.begin; k < rows.end; ++k) {
        const int32_t ly = k - p.y0;
        const int64_t sy = snap(k + oy, step);
        const Pixel *src = f.src_row<Pixel>(clamp_to(sy, f.height));
        const Pixel *red = split_row<Pixel>(f, t.red, sy);
        const Pixel *green = split_row<Pixel>(f, t.green, sy);
        const Pixel *blue = split_row<Pixel>(f, t.blue, sy);
        const Pixel *undisplaced = f.src_row<Pixel>(k);
        Pixel *dst = f.dst_row<Pixel>(k);
        uint8_t *mask = f.mask ? f.mask_row(k) : nullptr;
        const int32_t edge_y = std::min(ly, p.y1 - 1 - k);
        for (int32_t m = p.x0; m < p.x1; ++m) {
            const int32_t lx = m - p.x0;
            if (!fill(lx, ly, m, k)) continue;
            const int64_t sx = snap(m + ox, step);
            // The whole pixel as one 4- or 8-byte unit.
            std::memcpy(&dst[m], &src[clamp_to(sx, f.width)], sizeof(Pixel));
            if (mask) mask[m] = 1;
            if (red) dst[m].red = red[clamp_to(sx + t.red.x, f.width)].red;
            if (green) dst[m].green = green[clamp_to(sx + t.green.x, f.width)].green;
            if (blue) dst[m].blue = blue[clamp_to(sx + t.blue.x, f.width)].blue;
            if (t.edge_decay) {
                const int32_t e = std::min({edge_y, lx, p.x1 - 1 - m});
                if (e < t.fade_width) fade(dst[m], undisplaced[m], e, t.fade_width);
            }
        }
    }
}

template <class Pixel>
using Unit = PixelUnit<Pixel>;

// Without pixelation the clamped source column of m + ox runs along a cell
// row as [x0, a) repeating column 0, [a, b) reading m + ox, [b, x1)
// repeating column W - 1.
struct SourceRuns {
    int64_t ox;
    int32_t x0, a, b, x1;
};

SourceRuns source_runs(int32_t x0, int32_t x1, int64_t ox, int32_t width) {
    const int64_t a = std::clamp<int64_t>(-ox, x0, x1);
    const int64_t b = std::clamp<int64_t>(width - ox, a, x1);
    return {ox, x0, static_cast<int32_t>(a), static_cast<int32_t>(b), x1};
}

// Writes the given bits of source(m) into the columns of [lo, hi) whose
// take(m) is all ones; take(m) is all ones or zero. Untaken pixels are
// rewritten with their own value, so the loop has no branch and vectorises.
template <class Pixel, class Take, class Source>
void copy_taken(Pixel *dst, int32_t lo, int32_t hi, Unit<Pixel> bits, Take take, Source source) {
    for (int32_t m = lo; m < hi; ++m) {
        const Unit<Pixel> d = load_unit(dst[m]), b = bits & take(m);
        store_unit(dst[m], (d & ~b) | (load_unit(source(m)) & b));
    }
}

template <class Pixel, class Take>
void copy_runs(Pixel *dst, const Pixel *src, const SourceRuns r, int32_t width, Unit<Pixel> bits, Take take) {
    copy_taken(dst, r.x0, r.a, bits, take, [&](int32_t) -> const Pixel & { return src[0]; });
    copy_taken(dst, r.a, r.b, bits, take, [&](int32_t m) -> const Pixel & { return src[m + r.ox]; });
    copy_taken(dst, r.b, r.x1, bits, take, [&](int32_t) -> const Pixel & { return src[width - 1]; });
}

// A split channel: its source row offset, its source columns and its bits.
template <class Pixel>
struct SplitRuns {
    bool on;
    int32_t dy;
    SourceRuns runs;
    Unit<Pixel> bits;
};

template <class Pixel>
SplitRuns<Pixel> split_runs(const SplitChannel &c, ChannelOf<Pixel> channel, const BlockPlan &p, int64_t ox,
                            int32_t width) {
    return {c.on, c.y, source_runs(p.x0, p.x1, ox + c.x, width), channel_bits(channel)};
}

// Fades the taken pixels of row k within the fade width f of the cell's
// sides: the whole row near the top or bottom, else a strip at each side.
template <class Pixel, class Take>
void fade_row(Pixel *dst, const Pixel *undisplaced, const BlockPlan &p, int32_t k, int32_t f, Take take) {
    const int32_t edge_y = std::min(k - p.y0, p.y1 - 1 - k);
    const auto fade_span = [&](int32_t lo, int32_t hi) {
        for (int32_t m = lo; m < hi; ++m)
            if (take(m)) fade(dst[m], undisplaced[m], std::min({edge_y, m - p.x0, p.x1 - 1 - m}), f);
    };
    if (edge_y < f) return fade_span(p.x0, p.x1);
    const int32_t left_end = p.x0 + std::min(f, p.x1 - p.x0);
    fade_span(p.x0, left_end);
    fade_span(std::max(left_end, p.x1 - f), p.x1);
}

// The source columns of a cell's rows and of their split channels.
template <class Pixel>
struct RowSources {
    SourceRuns whole;
    SplitRuns<Pixel> split[3];
};

template <class Take>
void mark_row(uint8_t *mask, int32_t lo, int32_t hi, Take take) {
    for (int32_t m = lo; m < hi; ++m) mask[m] = take(m) != 0 ? uint8_t{1} : mask[m];
}

// Row k of a cell without pixelation, one step after the other: the copy,
// the split channels and the fade (compiled in only with SplitOrFade), the
// mark. Every step reads the source and touches only its own output pixel,
// so each pixel still sees the steps in their order.
template <bool SplitOrFade, class Pixel, class Take>
void transfer_row(const Frame &f, const TransferSettings &t, const BlockPlan &p, const RowSources<Pixel> &s,
                  int64_t sy, int32_t k, Take take) {
    Pixel *dst = f.dst_row<Pixel>(k);
    copy_runs(dst, f.src_row<Pixel>(clamp_to(sy, f.height)), s.whole, f.width, ~Unit<Pixel>{0}, take);
    if constexpr (SplitOrFade) {
        for (const SplitRuns<Pixel> &c : s.split)
            if (c.on)
                copy_runs(dst, f.src_row<Pixel>(clamp_to(sy + c.dy, f.height)), c.runs, f.width, c.bits, take);
        if (t.edge_decay) fade_row(dst, f.src_row<Pixel>(k), p, k, t.fade_width, take);
    }
    if (f.mask) mark_row(f.mask_row(k), p.x0, p.x1, take);
}

// A cell without pixelation, row by row; the pattern is tested in each step.
template <bool SplitOrFade, class Pixel, class Fill>
void transfer_runs(const Frame f, const TransferSettings t, const BlockPlan p, const Fill fill, int64_t ox,
                   int64_t oy, const RowRange rows) {
    const RowSources<Pixel> sources{source_runs(p.x0, p.x1, ox, f.width),
                                    {split_runs(t.red, &Pixel::red, p, ox, f.width),
                                     split_runs(t.green, &Pixel::green, p, ox, f.width),
                                     split_runs(t.blue, &Pixel::blue, p, ox, f.width)}};
    for (int32_t k = rows.begin; k < rows.end; ++k) {
        const int32_t ly = k - p.y0;
        const auto take = [&](int32_t m) { return fill(m - p.x0, ly, m, k) ? ~Unit<Pixel>{0} : Unit<Pixel>{0}; };
        transfer_row<SplitOrFade>(f, t, p, sources, k + oy, k, take);
    }
}

template <class Pixel, class Fill>
void transfer_cell(const Frame &f, const TransferSettings &t, const BlockPlan &p, const Fill &fill, RowRange rows) {
    // Both modes read at the output place plus one offset per cell: swap mode
    // maps the cell's local place onto the source cell's.
    const int64_t ox = p.swap ? int64_t{p.source_x} - p.x0 : p.dx;
    const int64_t oy = p.swap ? int64_t{p.source_y} - p.y0 : p.dy;
    // The runs touch every pixel in every step, which pays while the copy is
    // the only step or the pattern takes every pixel; otherwise the pixel
    // loop, which skips what the pattern leaves, is faster.
    const bool split_or_fade = t.red.on || t.green.on || t.blue.on || t.edge_decay;
    if (t.pixelate_step == 1 && !split_or_fade)
        transfer_runs<false, Pixel>(f, t, p, fill, ox, oy, rows);
    else if (t.pixelate_step == 1 && std::is_same_v<Fill, fill::Solid>)
        transfer_runs<true, Pixel>(f, t, p, fill, ox, oy, rows);
    else
        transfer_pixels<Pixel>(f, t, p, fill, ox, oy, rows);
}

// The pattern is chosen once per cell and its pixel loops compiled for it,
// all inlined so that each loop sees its constants (a whole-pixel copy, a
// pattern that takes every pixel) and no store to a pixel can alias them.
template <class Pixel>
[[gnu::flatten]] void transfer_patterned(const Frame &f, const TransferSettings &t, const BlockPlan &plan,
                                         RowRange rows) {
    const uint32_t seed = rng::pattern_seed(t.frame_seed, plan.cell_row, plan.cell_column);
    with_fill_pattern(plan.x1 - plan.x0, plan.y1 - plan.y0, t.fill_pattern, t.fill_density, seed,
                      [&](const auto &fill) { transfer_cell<Pixel>(f, t, plan, fill, rows); });
}

// The runs gain from wider lanes, "Scatter" also from AVX2's 32-bit multiply.
template <class Pixel>
SPLINTRA_AVX2 void transfer_patterned_avx2(const Frame &f, const TransferSettings &t, const BlockPlan &plan,
                                           RowRange rows) {
    transfer_patterned<Pixel>(f, t, plan, rows);
}

}  // namespace

template <class Pixel>
void transfer_block(const Frame &f, const TransferSettings &t, const BlockPlan &plan, RowRange rows) {
    const RowRange cell_rows{std::max(plan.y0, rows.begin), std::min(plan.y1, rows.end)};
    if (cell_rows.begin >= cell_rows.end) return;
    if (t.isa == Isa::Avx2)
        transfer_patterned_avx2<Pixel>(f, t, plan, cell_rows);
    else
        transfer_patterned<Pixel>(f, t, plan, cell_rows);
}

template void transfer_block<PF_Pixel>(const Frame &, const TransferSettings &, const BlockPlan &, RowRange);
template void transfer_block<PF_Pixel16>(const Frame &, const TransferSettings &, const BlockPlan &, RowRange);

}  // namespace splintra
