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
// behind a reference, which would reload the settings for every pixel.
template <class Pixel, class Fill>
void transfer_pixels(const Frame f, const TransferSettings t, const BlockPlan p, const Fill fill, int64_t ox,
                     int64_t oy) {
    const int32_t step = t.pixelate_step;
    for (int32_t k = p.y0; k < p.y1; ++k) {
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

// The columns of a cell row split by where their clamped source column falls:
// [x0, a) repeat column 0, [a, b) read m + ox, [b, x1) repeat column W - 1.
struct SourceRuns {
    int32_t a, b;
};

SourceRuns source_runs(int64_t ox, int32_t x0, int32_t x1, int32_t width) {
    const int64_t a = std::clamp<int64_t>(-ox, x0, x1);
    const int64_t b = std::clamp<int64_t>(width - ox, a, x1);
    return {static_cast<int32_t>(a), static_cast<int32_t>(b)};
}

// Writes source(m) into the columns of [lo, hi) that take(m) picks. Pixels are
// moved as whole 4- or 8-byte units and the untaken ones rewritten with their
// own value, so the loop has no branch and vectorises.
template <class Pixel, class Take, class Source>
void copy_taken(Pixel *dst, int32_t lo, int32_t hi, Take take, Source source) {
    using Unit = std::conditional_t<sizeof(Pixel) == 4, uint32_t, uint64_t>;
    static_assert(sizeof(Unit) == sizeof(Pixel));
    for (int32_t m = lo; m < hi; ++m) {
        Unit s, d;
        std::memcpy(&s, &source(m), sizeof(Unit));
        std::memcpy(&d, &dst[m], sizeof(Unit));
        d = take(m) ? s : d;
        std::memcpy(&dst[m], &d, sizeof(Unit));
    }
}

// A cell with no pixelation, split or decay: each row is an edge run, a
// straight interior and an edge run of source pixels, each copied whole.
template <class Pixel, class Fill>
void transfer_plain(const Frame f, const BlockPlan p, const Fill fill, int64_t ox, int64_t oy) {
    const SourceRuns runs = source_runs(ox, p.x0, p.x1, f.width);
    const int32_t last = f.width - 1;
    for (int32_t k = p.y0; k < p.y1; ++k) {
        const int32_t ly = k - p.y0;
        const Pixel *src = f.src_row<Pixel>(clamp_to(k + oy, f.height));
        Pixel *dst = f.dst_row<Pixel>(k);
        const auto take = [&](int32_t m) { return fill(m - p.x0, ly, m, k); };
        copy_taken(dst, p.x0, runs.a, take, [&](int32_t) -> const Pixel & { return src[0]; });
        copy_taken(dst, runs.a, runs.b, take, [&](int32_t m) -> const Pixel & { return src[m + ox]; });
        copy_taken(dst, runs.b, p.x1, take, [&](int32_t) -> const Pixel & { return src[last]; });
        if (f.mask) {
            uint8_t *mask = f.mask_row(k);
            for (int32_t m = p.x0; m < p.x1; ++m) mask[m] = take(m) ? uint8_t{1} : mask[m];
        }
    }
}

template <class Pixel, class Fill>
void transfer_cell(const Frame &f, const TransferSettings &t, const BlockPlan &p, const Fill &fill) {
    // Both modes read at the output place plus one offset per cell: swap mode
    // maps the cell's local place onto the source cell's.
    const int64_t ox = p.swap ? int64_t{p.source_x} - p.x0 : p.dx;
    const int64_t oy = p.swap ? int64_t{p.source_y} - p.y0 : p.dy;
    if (t.pixelate_step == 1 && !t.red.on && !t.green.on && !t.blue.on && !t.edge_decay)
        transfer_plain<Pixel>(f, p, fill, ox, oy);
    else
        transfer_pixels<Pixel>(f, t, p, fill, ox, oy);
}

}  // namespace

template <class Pixel>
void transfer_block(const Frame &f, const TransferSettings &t, const BlockPlan &plan) {
    // The pattern is chosen once per cell and its pixel loop compiled for it.
    const uint32_t seed = rng::pattern_seed(t.frame_seed, plan.cell_row, plan.cell_column);
    with_fill_pattern(plan.x1 - plan.x0, plan.y1 - plan.y0, t.fill_pattern, t.fill_density, seed,
                      [&](const auto &fill) { transfer_cell<Pixel>(f, t, plan, fill); });
}

template void transfer_block<PF_Pixel>(const Frame &, const TransferSettings &, const BlockPlan &);
template void transfer_block<PF_Pixel16>(const Frame &, const TransferSettings &, const BlockPlan &);

}  // namespace splintra
