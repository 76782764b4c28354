// The passes that have faster paths, written the plain way: one pixel at a
// time, every step as described, nothing hoisted or vectorised. The fast-path
// tests compare whole frames rendered both ways.
#pragma once

#include <algorithm>
#include <cstdint>

#include "render/block_transfer.h"
#include "render/fill_pattern.h"
#include "render/frame.h"
#include "render/random.h"
#include "sdk/effect_sdk.h"

namespace splintra::reference {

// The block pass's draws of a whole number in [-reach, reach], with a
// division rather than the frame's divisor: reach 0 always gives 0.
constexpr int32_t range_draw(uint32_t v, int32_t reach) {
    // The span is odd, so the range is symmetric about 0: reach 4 gives 9 values, -4 to 4. The
    // subtraction below is unsigned and wraps, and the cast turns the wrapped value into the
    // negative result.
    const uint32_t span = 2u * rng::bits(reach) + 1u;
    return static_cast<int32_t>(v % span - rng::bits(reach));
}

// A jitter offset from the stepped cell state: x from the first step, y from the second.
constexpr int32_t jitter_offset(uint32_t stepped, int32_t reach, rng::Draws form = rng::Draws::Classic) {
    return range_draw(rng::drawn(stepped, form), reach);
}

// Rounds towards zero, as % takes the sign of v: with step 4, 7 gives 4 and -5 gives -4. The step
// must not be 0; step 1 leaves v as it is.
inline int64_t snap(int64_t v, int32_t step) { return v - v % step; }
// Takes 64 bits so that a coordinate plus its offsets cannot overflow before it is clamped. The
// size must be at least 1.
inline int32_t clamp_to(int64_t v, int32_t size) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, size - 1)); }

// Reads pixels only from the source, so a block never picks up what an earlier block wrote. Where
// blocks overlap, the last one drawn wins.
template <class Pixel>
void transfer_block(const Frame &f, const TransferSettings &t, const BlockPlan &p) {
    using C = typename Depth<Pixel>::Channel;
    const uint32_t seed = rng::pattern_seed(t.frame_seed, p.cell_row, p.cell_column);
    const int32_t w = p.x1 - p.x0, h = p.y1 - p.y0;
    for (int32_t k = p.y0; k < p.y1; ++k)
        for (int32_t m = p.x0; m < p.x1; ++m) {
            const int32_t lx = m - p.x0, ly = k - p.y0;
            int64_t sx = p.swap ? int64_t{p.source_x} + lx : int64_t{m} + p.dx;
            int64_t sy = p.swap ? int64_t{p.source_y} + ly : int64_t{k} + p.dy;
            // Snapping comes after the offset and works on frame coordinates, so the mosaic grid
            // is anchored at the frame's origin and not at the block's corner.
            sx = snap(sx, t.pixelate_step);
            sy = snap(sy, t.pixelate_step);
            // A pixel the pattern rejects keeps both its output and its mask byte from before.
            if (!fill_pattern_test(lx, ly, w, h, t.fill_pattern, t.fill_density, m, k, seed)) continue;
            Pixel &out = f.dst_row<Pixel>(k)[m];
            out = f.src_row<Pixel>(clamp_to(sy, f.height))[clamp_to(sx, f.width)];
            if (f.mask) f.mask_row(k)[m] = 1;
            const auto split = [&](const SplitChannel &c) -> const Pixel & {
                // The split offset is added to the snapped position and is not snapped itself: a
                // snapped column 8 with offset 3 reads column 11.
                return f.src_row<Pixel>(clamp_to(sy + c.y, f.height))[clamp_to(sx + c.x, f.width)];
            };
            if (t.red.on) out.red = split(t.red).red;
            if (t.green.on) out.green = split(t.green).green;
            if (t.blue.on) out.blue = split(t.blue).blue;
            if (!t.edge_decay) continue;
            // Distance to the nearest block edge, 0 on the border pixels themselves.
            const int32_t e = std::min({lx, p.x1 - 1 - m, ly, p.y1 - 1 - k});
            // Also keeps a fade width of 0 away from the division below, since e is at least 0.
            if (e >= t.fade_width) continue;
            // With fade width 4 and e = 1, v is 0.25: source 200 and block 100 mix to 150 + 25 =
            // 175. On the border v is 0 and the source shows alone.
            const double v = static_cast<double>(e) / t.fade_width, u = 1.0 - v;
            const Pixel &s = f.src_row<Pixel>(k)[m];
            const auto mix = [u, v](C sc, C oc) { return static_cast<C>(static_cast<int32_t>(sc * u + oc * v)); };
            out = {mix(s.alpha, out.alpha), mix(s.red, out.red), mix(s.green, out.green), mix(s.blue, out.blue)};
        }
}

template <class Pixel>
void global_pixelate(const Frame &f, int32_t s) {
    using C = typename Depth<Pixel>::Channel;
    for (int32_t y0 = 0; y0 < f.height; y0 += s)
        for (int32_t x0 = 0; x0 < f.width; x0 += s) {
            // Tiles at the right and bottom are cut by the frame, and n below counts just the
            // pixels inside: at width 37 and size 8 the last tile is 5 wide.
            const int32_t x1 = std::min(x0 + s, f.width), y1 = std::min(y0 + s, f.height);
            // 32 bits hold the sum of a 128 by 128 tile of 16-bit channels: at most 16384 * 65535
            // = 1073725440.
            int32_t a = 0, r = 0, g = 0, b = 0;
            for (int32_t y = y0; y < y1; ++y)
                for (int32_t x = x0; x < x1; ++x) {
                    const Pixel &p = f.src_row<Pixel>(y)[x];
                    a += p.alpha;
                    r += p.red;
                    g += p.green;
                    b += p.blue;
                }
            const int32_t n = (x1 - x0) * (y1 - y0);
            const Pixel average{static_cast<C>(a / n), static_cast<C>(r / n), static_cast<C>(g / n),
                                static_cast<C>(b / n)};
            for (int32_t y = y0; y < y1; ++y)
                for (int32_t x = x0; x < x1; ++x) f.dst_row<Pixel>(y)[x] = average;
        }
}

template <class Pixel>
void grain_noise(const Frame &f, int32_t frame_seed, int32_t luminance, int32_t chromatic) {
    using C = typename Depth<Pixel>::Channel;
    const uint32_t bits = sizeof(C) == 1 ? 255u : 32767u;
    // Noise runs from -127 to 128 at 8 bits and from -16383 to 16384 at 16 bits, before the
    // percentage scales it.
    const int32_t centre = sizeof(C) == 1 ? 127 : 16383;
    const auto noise = [&](uint32_t x) { return static_cast<int32_t>(x & bits) - centre; };
    const auto add = [](C &c, int32_t o) { c = static_cast<C>(std::clamp(c + o, 0, Depth<Pixel>::kGrainMax)); };
    for (int32_t i = 0; i < f.height; ++i)
        for (int32_t j = 0; j < f.width; ++j) {
            // The hash depends only on the seed, row and column, so a pixel's grain does not
            // depend on the order in which pixels are visited.
            uint32_t p = static_cast<uint32_t>(frame_seed) * 0x85EBCA77u;
            p ^= static_cast<uint32_t>(i) * 0xC2B2AE3Du;
            p ^= static_cast<uint32_t>(j) * 0x27D4EB2Fu;
            p ^= p >> 16;
            p *= 0x45D9F3Bu;
            const uint32_t g = p ^ (p >> 16);
            Pixel &px = f.dst_row<Pixel>(i)[j];
            if (luminance > 0) {
                // One offset for all three colours. The division truncates towards zero: 50 * -127
                // / 100 is -63.
                const int32_t o = luminance * noise(g) / 100;
                add(px.red, o);
                add(px.green, o);
                add(px.blue, o);
            }
            if (chromatic > 0) {
                // Chromatic noise continues from the luminance value g, one step for each colour.
                // It is added to channels already clamped by the luminance step, so the two
                // offsets cannot be summed first.
                const uint32_t c1 = rng::lcg_step(g), c2 = rng::lcg_step(c1), c3 = rng::lcg_step(c2);
                add(px.red, chromatic * noise(c1) / 100);
                add(px.green, chromatic * noise(c2) / 100);
                add(px.blue, chromatic * noise(c3) / 100);
            }
        }
}

template <class Pixel>
void opacity_blend(const Frame &f, int32_t opacity) {
    using C = typename Depth<Pixel>::Channel;
    const double k = opacity / 100.0, k_src = 1.0 - k;
    const auto mix = [&](C &o, C s) {
        // Truncates the mix: at opacity 25, output 10 and source 9 give 2.5 + 6.75 = 9.25, stored
        // as 9.
        o = static_cast<C>(static_cast<int32_t>(static_cast<double>(o) * k + static_cast<double>(s) * k_src));
    };
    for (int32_t y = 0; y < f.height; ++y)
        for (int32_t x = 0; x < f.width; ++x) {
            Pixel &o = f.dst_row<Pixel>(y)[x];
            const Pixel &s = f.src_row<Pixel>(y)[x];
            mix(o.alpha, s.alpha);
            mix(o.red, s.red);
            mix(o.green, s.green);
            mix(o.blue, s.blue);
        }
}

// Needs a mask, which it reads without a null check. Only the value 1 keeps a pixel; another
// nonzero byte is cleared like 0.
template <class Pixel>
void corrupt_only(const Frame &f) {
    for (int32_t y = 0; y < f.height; ++y)
        for (int32_t x = 0; x < f.width; ++x)
            if (f.mask_row(y)[x] != 1) f.dst_row<Pixel>(y)[x] = {0, 0, 0, 0};
}

}  // namespace splintra::reference
