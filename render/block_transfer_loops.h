// The block transfer's loops, compiled for each level by the files that
// include them; a level picks the loop that draws a chunk's rows (Rows).
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "params/param_table.h"
#include "render/block_transfer.h"
#include "render/copy_bytes.h"
#include "render/fill_pattern.h"
#include "render/frame.h"
#include "render/lanes.h"
#include "render/random.h"
#include "render/whole_mix.h"

namespace splintra::loops {

template <class Pixel>
using Unit = PixelUnit<Pixel>;

template <class Pixel>
const Unit<Pixel> kAll = ~Unit<Pixel>{};

// Columns handled at once: a cell of the largest block size in one go, a
// wider rectangle in pieces. Sizes the per-row buffers below.
constexpr int32_t kChunk = params::kTable[params::kBlockSize].valid_max;

// Snaps toward zero: the remainder of truncating division keeps the sign of
// the coordinate, so -3 with step 2 becomes -2. Multiples count from the
// source world's origin, not the cell's.
inline int64_t snap(int64_t v, int32_t step) { return step > 1 ? v - v % step : v; }

// The edge clamp. Source places are computed in 64 bits: a displacement or an
// offset may reach past either end of the frame.
inline int32_t clamp_to(int64_t v, int32_t size) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, size - 1)); }

// Fade weights by edge distance e, v = e / f and u = 1 - v as the plain
// per-pixel formula computes them, so the same bits; worked out once per cell.
class FadeWeights {
public:
    explicit FadeWeights(int32_t f)
        : f_(f), shift_(whole::fade_dyadic(f) ? std::countr_zero(static_cast<uint32_t>(f)) : -1) {
        for (int32_t e = 0; e < std::min(f, kCached); ++e) v_[e] = weight(e);
        for (int32_t e = 0; e < kNear; ++e) near_[e] = e < f ? v(e) : 1.0;
    }
    double v(int32_t e) const { return e < kCached ? v_[e] : weight(e); }
    int32_t width() const { return f_; }
    // v_[e] holds v(e) for e below this.
    int32_t cached() const { return std::min(f_, kCached); }
    const double *table() const { return v_; }
    // The weights of the edge distances below kNear, 1 for those that do not
    // fade, as two registers of eight hold them.
    static constexpr int32_t kNear = 16;
    const double *near() const { return near_; }
    // log2 f where f is a power of two (exact doubles: see fade_exact), else -1.
    int shift() const { return shift_; }

private:
    // Edge distances stay below half the cell, so below this for every valid block size.
    static constexpr int32_t kCached = kChunk / 2;
    double weight(int32_t e) const { return static_cast<double>(e) / static_cast<double>(f_); }
    int32_t f_;
    int shift_;
    double v_[kCached];
    double near_[kNear];
};

// Fades the written pixel o toward the undisplaced source pixel s with weight
// v: s * u + o * v in doubles, truncated (not rounded) like a conversion of
// each channel, all four channels at once; a convex mix of two channel
// values stays within the channel. The channels' order does not matter.
// Float channels are mixed in doubles and rounded once, not truncated; the
// edge pixel itself (v = 0) is the undisplaced source's bits, whatever o holds.
template <class Pixel>
Unit<Pixel> fade(Unit<Pixel> o, Unit<Pixel> s, double v) {
    const double u = 1.0 - v;
    if constexpr (kFloat<Pixel>) {
        return v == 0.0 ? s : lanes::mix_floats(s, u, o, v, kNanBits);
    } else {
        const lanes::Doubles4 mixed = __builtin_convertvector(lanes::widen(s), lanes::Doubles4) * u +
                                      __builtin_convertvector(lanes::widen(o), lanes::Doubles4) * v;
        return lanes::narrow<Unit<Pixel>>(__builtin_convertvector(mixed, lanes::Ints4));
    }
}

// fade() where the width f is 2^shift: its doubles are exact, so the
// whole-number form (whole_mix.h) gives their bits, s x (f - e) + o x e
// shifted down, in 32-bit lanes (65535 x 2^15 fits). Taken for 8-bit pixels
// only: deep ones measured a few per cent slower so than in doubles.
template <class Pixel>
Unit<Pixel> fade_exact(Unit<Pixel> o, Unit<Pixel> s, int32_t e, int32_t f, int shift) {
    return lanes::narrow<Unit<Pixel>>((lanes::widen(s) * (f - e) + lanes::widen(o) * e) >> shift);
}

// One read of the source per row: the whole pixel, or a split channel at its
// own offset (added to the snapped place).
template <class Pixel>
struct Read {
    bool on;
    int32_t dx, dy;
    Unit<Pixel> bits;
};

// What a cell's rows share: the plan, the offset of every output place to
// its source place, the reads (whole pixel first) and the fade.
template <class Pixel>
struct Cell {
    BlockPlan p;
    int64_t ox, oy;
    int32_t step;
    Read<Pixel> reads[4];
    bool fade;
    int32_t fade_width;
};

template <class Pixel>
Cell<Pixel> cell_of(const TransferSettings &t, const BlockPlan &p) {
    const auto split = [](const SplitChannel &c, ChannelOf<Pixel> channel) {
        return Read<Pixel>{c.on, c.x, c.y, channel_bits(channel)};
    };
    // Both modes read at the output place plus one offset per cell: swap mode
    // maps the cell's local place onto the source cell's.
    return {p,
            p.swap ? int64_t{p.source_x} - p.x0 : p.dx,
            p.swap ? int64_t{p.source_y} - p.y0 : p.dy,
            t.pixelate_step,
            {{true, 0, 0, kAll<Pixel>}, split(t.red, &Pixel::red), split(t.green, &Pixel::green),
             split(t.blue, &Pixel::blue)},
            t.edge_decay,
            t.fade_width};
}

// Without pixelation the clamped source column of m + dx runs along a row as
// [lo, a) repeating column 0, [a, b) reading m + dx, [b, hi) repeating
// column W - 1: three loops without a clamp, which vectorise.
struct Shifted {
    int64_t dx;
    int32_t lo, a, b, hi;
};

inline Shifted shifted(int32_t lo, int32_t hi, int64_t dx, int32_t width) {
    const int64_t a = std::clamp<int64_t>(-dx, lo, hi);
    const int64_t b = std::clamp<int64_t>(width - dx, a, hi);
    return {dx, lo, static_cast<int32_t>(a), static_cast<int32_t>(b), hi};
}

// Writes source pixel m of each run into the columns whose take(m) is all
// ones; take(m) is all ones or zero. Untaken pixels are rewritten with their
// own value, so the loops have no branch and vectorise.
template <class Pixel, class Take>
void copy_taken(Pixel *dst, const Pixel *src, const Shifted r, int32_t width, const Take take) {
    const auto put = [&](int32_t m, const Pixel &s) {
        const Unit<Pixel> t = take(m);
        store_unit(dst[m], (load_unit(dst[m]) & ~t) | (load_unit(s) & t));
    };
    for (int32_t m = r.lo; m < r.a; ++m) put(m, src[0]);
    for (int32_t m = r.a; m < r.b; ++m) put(m, src[m + r.dx]);
    for (int32_t m = r.b; m < r.hi; ++m) put(m, src[width - 1]);
}

template <class Take>
void mark(uint8_t *mask, int32_t lo, int32_t hi, Take take) {
    for (int32_t m = lo; m < hi; ++m) mask[m] = !none(take(m)) ? uint8_t{1} : mask[m];
}

// With pixelation the snapped source places of a chunk's columns, found run
// by run rather than with a division per pixel: a place v below 0 snaps up
// to s for all of (s - p, s], one division a run (at the frame's left edge
// only); from 0 on, v snaps down to s for all of [s, s + p), and each run
// starts a step after the one before, so one division serves them all.
// Places s for the run of columns from m, cut at hi; returns where the next run starts.
inline int32_t fill_run(int64_t *out, int32_t lo, int32_t m, int32_t hi, int64_t run, int64_t s) {
    run = std::min<int64_t>(run, hi - m);
    std::fill_n(out + (m - lo), run, s);
    return m + static_cast<int32_t>(run);
}

inline void snapped_places(int64_t *out, int32_t lo, int32_t hi, int64_t dx, int32_t step) {
    int32_t m = lo;
    while (m < hi && m + dx < 0) {
        const int64_t v = m + dx, s = snap(v, step);
        m = fill_run(out, lo, m, hi, s + 1 - v, s);
    }
    for (int64_t s = m < hi ? snap(m + dx, step) : 0; m < hi; s += step)
        m = fill_run(out, lo, m, hi, s + step - (m + dx), s);
}

// The clamped source column of every read for each column of a chunk, worked
// out once per cell so the rows need neither a division nor a clamp. A read
// that is off reads the whole pixel's column again, under no bits.
struct ChunkColumns {
    int32_t at[4][kChunk];
    template <class Pixel>
    ChunkColumns(const Cell<Pixel> &c, int32_t lo, int32_t hi, int32_t width) {
        int64_t places[kChunk];
        if (c.step > 1)
            snapped_places(places, lo, hi, c.ox, c.step);
        else
            for (int32_t m = lo; m < hi; ++m) places[m - lo] = m + c.ox;
        for (int i = 0; i < 4; ++i) {
            const int32_t dx = c.reads[i].on ? c.reads[i].dx : 0;
            for (int32_t j = 0; j < hi - lo; ++j) at[i][j] = clamp_to(places[j] + dx, width);
        }
    }
};

// The source rows of row k's reads; a read that is off takes no bits.
template <class Pixel>
struct RowSources {
    const Pixel *row[4];
    Unit<Pixel> bits[4];
    const Pixel *undisplaced;
};

template <class Pixel>
RowSources<Pixel> row_sources(const Frame &f, const Cell<Pixel> &c, int32_t k) {
    RowSources<Pixel> r{};
    const int64_t sy = snap(k + c.oy, c.step);
    for (int i = 0; i < 4; ++i) {
        const Read<Pixel> &read = c.reads[i];
        r.row[i] = f.src_row<Pixel>(clamp_to(sy + (read.on ? read.dy : 0), f.height));
        r.bits[i] = read.on ? read.bits : Unit<Pixel>{};
    }
    r.undisplaced = f.src_row<Pixel>(k);
    return r;
}

// What a kernel of whole registers takes for row k: the reads' rows, the
// output and mask rows, the fade width (0: no fade) and the distance of the
// row from its cell's top or bottom.
template <class Pixel>
struct KernelRow {
    RowSources<Pixel> r;
    Pixel *dst;
    uint8_t *mask;
    int32_t fade_width, edge_y;
};

template <class Pixel>
KernelRow<Pixel> kernel_row(const Frame &f, const Cell<Pixel> &c, int32_t k) {
    return {row_sources(f, c, k), f.dst_row<Pixel>(k), f.mask ? f.mask_row(k) : nullptr, c.fade ? c.fade_width : 0,
            std::min(k - c.p.y0, c.p.y1 - 1 - k)};
}

// Where row k lies in its cell, for the edge distance.
struct Sides {
    int32_t edge_y, x0, x1;
};

// The pixels [from, to) of row k, each in one go: the whole source pixel, its
// split channels (compiled in only with Split), the fade (only with Fade),
// then the output and the mask, selected with Select, else for the taken
// pixels alone. Everything the loop reads is taken by value: a byte store to
// the mask may alias anything behind a reference, which would reload it for
// every pixel.
template <bool Split, bool Fade, bool Select, class Pixel, class Take>
void transfer_span(Pixel *dst, uint8_t *mask, const RowSources<Pixel> r, const ChunkColumns &columns,
                   const FadeWeights &w, const Sides sides, int32_t lo, int32_t from, int32_t to, const Take take) {
    for (int32_t m = from; m < to; ++m) {
        const Unit<Pixel> t = take(m);
        if constexpr (!Select)
            if (none(t)) continue;
        const int32_t j = m - lo;
        Unit<Pixel> o = load_unit(r.row[0][columns.at[0][j]]);
        if constexpr (Split)
            for (int i = 1; i < 4; ++i) o = (o & ~r.bits[i]) | (load_unit(r.row[i][columns.at[i][j]]) & r.bits[i]);
        if constexpr (Fade) {
            const int32_t e = std::min({sides.edge_y, m - sides.x0, sides.x1 - 1 - m});
            const Unit<Pixel> s = load_unit(r.undisplaced[m]);
            if constexpr (sizeof(Pixel) == 4)
                o = w.shift() >= 0 ? fade_exact<Pixel>(o, s, e, w.width(), w.shift()) : fade<Pixel>(o, s, w.v(e));
            else
                o = fade<Pixel>(o, s, w.v(e));
        }
        if constexpr (Select) {
            store_unit(dst[m], (load_unit(dst[m]) & ~t) | (o & t));
            if (mask) mask[m] = !none(t) ? uint8_t{1} : mask[m];
        } else {
            store_unit(dst[m], o);
            if (mask) mask[m] = 1;
        }
    }
}


// Row k of a chunk [lo, hi): near the top or bottom the whole row fades,
// else only a strip of the fade width at each side of the cell.
template <bool Select, class Pixel, class Take>
void transfer_row(const Frame &f, const Cell<Pixel> &c, const ChunkColumns &columns, const FadeWeights &w,
                  int32_t lo, int32_t hi, int32_t k, Take take) {
    const RowSources<Pixel> r = row_sources(f, c, k);
    Pixel *dst = f.dst_row<Pixel>(k);
    uint8_t *mask = f.mask ? f.mask_row(k) : nullptr;
    const Sides sides{std::min(k - c.p.y0, c.p.y1 - 1 - k), c.p.x0, c.p.x1};
    const auto span = [&](auto fade, int32_t from, int32_t to) {
        if (from >= to) return;
        if (c.reads[1].on || c.reads[2].on || c.reads[3].on)
            transfer_span<true, fade(), Select>(dst, mask, r, columns, w, sides, lo, from, to, take);
        else
            transfer_span<false, fade(), Select>(dst, mask, r, columns, w, sides, lo, from, to, take);
    };
    const std::true_type faded;
    const std::false_type plain;
    const int32_t fw = c.fade_width;
    if (!c.fade) return span(plain, lo, hi);
    if (std::min(k - c.p.y0, c.p.y1 - 1 - k) < fw) return span(faded, lo, hi);
    const int32_t left_end = c.p.x0 + std::min(fw, c.p.x1 - c.p.x0);
    const int32_t right_start = std::max(left_end, c.p.x1 - fw);
    span(faded, lo, std::min(hi, left_end));
    span(plain, std::max(lo, left_end), std::min(hi, right_start));
    span(faded, std::max(lo, right_start), hi);
}

// A shape's pixels lie in runs along a row, so skipping the untaken ones is a
// branch the processor predicts; "Scatter" is random, so it selects instead.
template <class Fill>
constexpr bool kSelect = std::is_same_v<Fill, fill::Scatter>;

// Whether the fill takes pixel m of row k, as all ones or zero. By value: see
// transfer_span.
template <class Pixel, class Fill>
auto taker(const Fill fill, int32_t x0, int32_t ly, int32_t k) {
    return [fill, x0, ly, k](int32_t m) { return fill(m - x0, ly, m, k) ? kAll<Pixel> : Unit<Pixel>{0}; };
}

// Without pixelation, split or fade the taken pixels are selected straight
// from the source row in runs. By value, as in transfer_span.
template <class Pixel, class Fill>
void copy_cell(const Frame f, const BlockPlan p, int64_t oy, const Shifted whole, const Fill fill, RowRange rows) {
    if constexpr (std::is_same_v<Fill, fill::Solid>) {
        // Every pixel is taken: a row is a copy and two edge repeats, which
        // memcpy does in fewer steps than a vectorised loop sets up for.
        for (int32_t k = rows.begin; k < rows.end; ++k) {
            Pixel *dst = f.dst_row<Pixel>(k);
            const Pixel *src = f.src_row<Pixel>(clamp_to(k + oy, f.height));
            std::fill(dst + whole.lo, dst + whole.a, src[0]);
            copy_bytes(dst + whole.a, src + whole.a + whole.dx,
                       static_cast<std::size_t>(whole.b - whole.a) * sizeof(Pixel));
            std::fill(dst + whole.b, dst + whole.hi, src[f.width - 1]);
            if (f.mask) std::memset(f.mask_row(k) + p.x0, 1, static_cast<std::size_t>(p.x1 - p.x0));
        }
        return;
    }
    for (int32_t k = rows.begin; k < rows.end; ++k) {
        const auto take = taker<Pixel>(fill, p.x0, k - p.y0, k);
        copy_taken(f.dst_row<Pixel>(k), f.src_row<Pixel>(clamp_to(k + oy, f.height)), whole, f.width, take);
        if (f.mask) mark(f.mask_row(k), p.x0, p.x1, take);
    }
}

// The rows of a chunk as the plain loops draw them (transfer_row).
struct PlainRows {
    template <class Pixel, class Fill, class Take>
    static void row(const Frame &f, const Cell<Pixel> &c, const ChunkColumns &columns, const FadeWeights &w,
                    int32_t lo, int32_t hi, int32_t k, const Take take) {
        if constexpr (kSelect<Fill> && kFloat<Pixel>) {
            // As below, the hashes in 32-bit lanes: drawn straight into whole
            // float units they would not vectorise.
            uint32_t taken[kChunk];
            for (int32_t m = lo; m < hi; ++m) taken[m - lo] = take(m)[0];
            transfer_row<true>(f, c, columns, w, lo, hi, k,
                               [&taken, lo](int32_t m) { return Unit<Pixel>{} + taken[m - lo]; });
        } else if constexpr (kSelect<Fill>) {
            // The pixel loop gathers its sources, so it stays scalar; the
            // hashes are drawn ahead in a loop of their own, which vectorises.
            Unit<Pixel> taken[kChunk];
            for (int32_t m = lo; m < hi; ++m) taken[m - lo] = take(m);
            transfer_row<true>(f, c, columns, w, lo, hi, k, [&taken, lo](int32_t m) { return taken[m - lo]; });
        } else {
            transfer_row<false>(f, c, columns, w, lo, hi, k, take);
        }
    }
};

// The rows of a chunk through a kernel of whole registers,
// Lanes::row<Pixel>(f, c, columns, w, lo, hi, k, taken): taken holds take(m)
// for each column, null when the fill takes every pixel.
template <class Lanes>
struct TakenRows {
    template <class Pixel, class Fill, class Take>
    static void row(const Frame &f, const Cell<Pixel> &c, const ChunkColumns &columns, const FadeWeights &w,
                    int32_t lo, int32_t hi, int32_t k, const Take take) {
        if constexpr (std::is_same_v<Fill, fill::Solid>) {
            Lanes::template row<Pixel>(f, c, columns, w, lo, hi, k, nullptr);
        } else {
            Unit<Pixel> taken[kChunk];
            for (int32_t m = lo; m < hi; ++m) taken[m - lo] = take(m);
            Lanes::template row<Pixel>(f, c, columns, w, lo, hi, k, taken);
        }
    }
};

// Rows draws row k of the chunk, as Rows::row<Pixel, Fill>(f, c, columns, w,
// lo, hi, k, take) with the fill's take(m).
template <class Rows, class Pixel, class Fill>
void transfer_chunk(const Frame &f, const Cell<Pixel> &c, const Fill &fill, const FadeWeights &w, int32_t lo,
                    int32_t hi, RowRange rows) {
    const ChunkColumns columns(c, lo, hi, f.width);
    // A solid cell without a fade writes a row from its snapped source rows
    // alone, so a row that snaps to the same rows as the one above repeats it.
    const bool repeats = std::is_same_v<Fill, fill::Solid> && !c.fade && c.step > 1;
    int64_t previous = std::numeric_limits<int64_t>::min();  // the snapped row above; none above the first
    for (int32_t k = rows.begin; k < rows.end; ++k) {
        if (repeats) {
            const int64_t snapped = snap(k + c.oy, c.step);
            if (std::exchange(previous, snapped) == snapped) {
                const std::size_t n = static_cast<std::size_t>(hi - lo);
                copy_bytes(f.dst_row<Pixel>(k) + lo, f.dst_row<Pixel>(k - 1) + lo, n * sizeof(Pixel));
                if (f.mask) std::memset(f.mask_row(k) + lo, 1, n);
                continue;
            }
        }
        Rows::template row<Pixel, Fill>(f, c, columns, w, lo, hi, k, taker<Pixel>(fill, c.p.x0, k - c.p.y0, k));
    }
}

template <class Rows, class Pixel, class Fill>
void transfer_cell(const Frame &f, const TransferSettings &t, const BlockPlan &p, const Fill &fill, RowRange rows) {
    const Cell<Pixel> c = cell_of<Pixel>(t, p);
    if (c.step == 1 && !c.fade && !c.reads[1].on && !c.reads[2].on && !c.reads[3].on)
        return copy_cell<Pixel>(f, p, c.oy, shifted(p.x0, p.x1, c.ox, f.width), fill, rows);
    const FadeWeights w(c.fade ? c.fade_width : 0);
    for (int32_t lo = p.x0; lo < p.x1; lo += kChunk)
        transfer_chunk<Rows>(f, c, fill, w, lo, std::min(lo + kChunk, p.x1), rows);
}

// The pattern is chosen once per cell and its pixel loops compiled for it,
// all inlined so that each loop sees its constants (a whole-pixel copy, a
// pattern that takes every pixel) and no store to a pixel can alias them.
template <class Rows, class Pixel>
[[gnu::flatten]] void transfer_patterned(const Frame &f, const TransferSettings &t, const BlockPlan &plan,
                                         RowRange rows) {
    const uint32_t seed = rng::pattern_seed(t.frame_seed, plan.cell_row, plan.cell_column);
    with_fill_pattern(plan.x1 - plan.x0, plan.y1 - plan.y0, t.fill_pattern, t.fill_density, seed,
                      [&](const auto &fill) {
                          if (t.mark_only && f.mask)
                              for (int32_t k = rows.begin; k < rows.end; ++k)
                                  mark(f.mask_row(k), plan.x0, plan.x1, taker<Pixel>(fill, plan.x0, k - plan.y0, k));
                          else
                              transfer_cell<Rows, Pixel>(f, t, plan, fill, rows);
                      });
}

}  // namespace splintra::loops
