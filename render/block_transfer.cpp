#include "render/block_transfer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include "params/param_table.h"
#include "render/avx512.h"
#include "render/fill_pattern.h"
#include "render/lanes.h"
#include "render/random.h"
#include "render/whole_mix.h"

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
        .isa = machine_isa(),
    };
}

namespace {

template <class Pixel>
using Unit = PixelUnit<Pixel>;

template <class Pixel>
constexpr Unit<Pixel> kAll = ~Unit<Pixel>{0};

// Columns handled at once: a cell of the largest block size in one go, a
// wider rectangle in pieces. Sizes the per-row buffers below.
constexpr int32_t kChunk = params::kTable[params::kBlockSize].valid_max;

// Snaps toward zero: the remainder of truncating division keeps the sign of
// the coordinate, so -3 with step 2 becomes -2. Multiples count from the
// source world's origin, not the cell's.
int64_t snap(int64_t v, int32_t step) { return step > 1 ? v - v % step : v; }

// The edge clamp. Source places are computed in 64 bits: a displacement or an
// offset may reach past either end of the frame.
int32_t clamp_to(int64_t v, int32_t size) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, size - 1)); }

// Fade weights by edge distance e, v = e / f and u = 1 - v as the plain
// per-pixel formula computes them, so the same bits; worked out once per cell.
class FadeWeights {
public:
    explicit FadeWeights(int32_t f) : f_(f), shift_(whole::fade_dyadic(f) ? std::countr_zero(static_cast<uint32_t>(f)) : -1) {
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
template <class Pixel>
Unit<Pixel> fade(Unit<Pixel> o, Unit<Pixel> s, double v) {
    const double u = 1.0 - v;
    const lanes::Doubles4 mixed = __builtin_convertvector(lanes::widen(s), lanes::Doubles4) * u +
                                  __builtin_convertvector(lanes::widen(o), lanes::Doubles4) * v;
    return lanes::narrow<Unit<Pixel>>(__builtin_convertvector(mixed, lanes::Ints4));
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

Shifted shifted(int32_t lo, int32_t hi, int64_t dx, int32_t width) {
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
    for (int32_t m = lo; m < hi; ++m) mask[m] = take(m) != 0 ? uint8_t{1} : mask[m];
}

// With pixelation the snapped source places of a chunk's columns, found run
// by run rather than with a division per pixel: a place v below 0 snaps up
// to s for all of (s - p, s], one division a run (at the frame's left edge
// only); from 0 on, v snaps down to s for all of [s, s + p), and each run
// starts a step after the one before, so one division serves them all.
// Places s for the run of columns from m, cut at hi; returns where the next run starts.
int32_t fill_run(int64_t *out, int32_t lo, int32_t m, int32_t hi, int64_t run, int64_t s) {
    run = std::min<int64_t>(run, hi - m);
    std::fill_n(out + (m - lo), run, s);
    return m + static_cast<int32_t>(run);
}

void snapped_places(int64_t *out, int32_t lo, int32_t hi, int64_t dx, int32_t step) {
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
        r.bits[i] = read.on ? read.bits : 0;
    }
    r.undisplaced = f.src_row<Pixel>(k);
    return r;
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
            if (t == 0) continue;
        const int32_t j = m - lo;
        Unit<Pixel> o = load_unit(r.row[0][columns.at[0][j]]);
        if constexpr (Split)
            for (int i = 1; i < 4; ++i) o = (o & ~r.bits[i]) | (load_unit(r.row[i][columns.at[i][j]]) & r.bits[i]);
        if constexpr (Fade) {
            const int32_t e = std::min({sides.edge_y, m - sides.x0, sides.x1 - 1 - m});
            const Unit<Pixel> s = load_unit(r.undisplaced[m]);
            if (sizeof(Pixel) == 4 && w.shift() >= 0)
                o = fade_exact<Pixel>(o, s, e, w.width(), w.shift());
            else
                o = fade<Pixel>(o, s, w.v(e));
        }
        if constexpr (Select) {
            store_unit(dst[m], (load_unit(dst[m]) & ~t) | (o & t));
            if (mask) mask[m] = t != 0 ? uint8_t{1} : mask[m];
        } else {
            store_unit(dst[m], o);
            if (mask) mask[m] = 1;
        }
    }
}

#if defined(__x86_64__)
// Whether the chunk rows of this build go through lanes512 (at either depth).
template <Isa V>
constexpr bool kLanes512 = V == Isa::Avx512;

// A 512-bit register of pixels a step (sixteen 8-bit or eight deep), in the
// operations of transfer_span: a read of the source columns, the fade of
// each channel in a double lane (a multiply each side, one add, a truncating
// conversion), a masked store of the taken pixels. The whole chunk row goes
// in one pass: a pixel that does not fade mixes with v = 1 and u = 0, and
// o * 1 + s * 0 is o exactly, so no row splits into strips shorter than the
// lanes. (AVX2 in eight lanes, with the fade left to fade(), measured no
// faster than the plain loops' AVX2 build, so that build keeps them.)
namespace lanes512 {

using avx512::to_doubles;
using avx512::truncated;

// Lane masks: one bit a pixel.
using Mask8 = __mmask16;   // 8-bit pixels
using Mask16 = __mmask8;   // deep pixels
template <class Pixel>
using MaskOf = std::conditional_t<sizeof(Pixel) == 4, Mask8, Mask16>;
template <class Pixel>
constexpr int32_t kCount = 64 / sizeof(Pixel);

// The first n lanes.
template <class Pixel>
SPLINTRA_AVX512_KERNEL inline MaskOf<Pixel> first_lanes(int32_t n) {
    constexpr int32_t all = kCount<Pixel>;
    return n >= all ? static_cast<MaskOf<Pixel>>((1u << all) - 1)
           : n <= 0 ? MaskOf<Pixel>{0}
                    : static_cast<MaskOf<Pixel>>((1u << n) - 1);
}

SPLINTRA_AVX512_KERNEL inline __m512i load(const void *p, Mask8 k) { return _mm512_maskz_loadu_epi32(k, p); }
SPLINTRA_AVX512_KERNEL inline __m512i load(const void *p, Mask16 k) { return _mm512_maskz_loadu_epi64(k, p); }
SPLINTRA_AVX512_KERNEL inline void store(void *p, Mask8 k, __m512i v) { _mm512_mask_storeu_epi32(p, k, v); }
SPLINTRA_AVX512_KERNEL inline void store(void *p, Mask16 k, __m512i v) { _mm512_mask_storeu_epi64(p, k, v); }
SPLINTRA_AVX512_KERNEL inline Mask8 nonzero(__m512i v, Mask8 k) { return _mm512_mask_test_epi32_mask(k, v, v); }
SPLINTRA_AVX512_KERNEL inline Mask16 nonzero(__m512i v, Mask16 k) { return _mm512_mask_test_epi64_mask(k, v, v); }
SPLINTRA_AVX512_KERNEL inline __m512i broadcast(uint32_t u) { return _mm512_set1_epi32(static_cast<int32_t>(u)); }
SPLINTRA_AVX512_KERNEL inline __m512i broadcast(uint64_t u) { return _mm512_set1_epi64(static_cast<int64_t>(u)); }

// Of eight pixels' weights, pixel first's in four lanes, then first + 1's:
// the lanes of two pixels' channels.
SPLINTRA_AVX512_KERNEL inline __m512d pair_weights(__m512d eight, int32_t first) {
    const __m512i at = _mm512_add_epi64(_mm512_set1_epi64(first), _mm512_set_epi64(1, 1, 1, 1, 0, 0, 0, 0));
    return _mm512_maskz_permutexvar_pd(0xFF, at, eight);
}

// s * u + o * v for the eight channels of two pixels, widened to 32 bits.
SPLINTRA_AVX512_KERNEL inline __m256i fade_pair(__m256i o, __m256i s, __m512d v, __m512d u) {
    return truncated(_mm512_add_pd(_mm512_mul_pd(to_doubles(s), u), _mm512_mul_pd(to_doubles(o), v)));
}

// The results are channel values, so keeping each lane's low byte or word
// narrows them exactly.
SPLINTRA_AVX512_KERNEL inline __m128i narrow_bytes(__m256i a, __m256i b) {
    return _mm512_maskz_cvtepi32_epi8(0xFFFF, _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(a), b, 1));
}
SPLINTRA_AVX512_KERNEL inline __m256i narrow_words(__m256i a, __m256i b) {
    return _mm512_maskz_cvtepi32_epi16(0xFFFF, _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(a), b, 1));
}

// 8-bit pixels 4L..4L+3, faded with the weights v8/u8 of pixels 8(L/2)..8(L/2)+7.
template <int L>
SPLINTRA_AVX512_KERNEL __m128i fade_quad(__m512i o, __m512i s, __m512d v8, __m512d u8) {
    const __m128i o4 = _mm512_maskz_extracti32x4_epi32(0xF, o, L), s4 = _mm512_maskz_extracti32x4_epi32(0xF, s, L);
    constexpr int32_t first = 4 * (L % 2);
    const __m256i a = fade_pair(_mm256_cvtepu8_epi32(o4), _mm256_cvtepu8_epi32(s4), pair_weights(v8, first),
                                pair_weights(u8, first));
    const __m256i b = fade_pair(_mm256_cvtepu8_epi32(_mm_unpackhi_epi64(o4, o4)),
                                _mm256_cvtepu8_epi32(_mm_unpackhi_epi64(s4, s4)), pair_weights(v8, first + 2),
                                pair_weights(u8, first + 2));
    return narrow_bytes(a, b);
}

// Deep pixels 4Q..4Q+3, faded with the weights v8/u8 of all eight.
template <int Q>
SPLINTRA_AVX512_KERNEL __m256i fade_quad_deep(__m512i o, __m512i s, __m512d v8, __m512d u8) {
    const __m256i o4 = _mm512_maskz_extracti64x4_epi64(0xFF, o, Q), s4 = _mm512_maskz_extracti64x4_epi64(0xFF, s, Q);
    constexpr int32_t first = 4 * Q;
    const __m256i a = fade_pair(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(o4)),
                                _mm256_cvtepu16_epi32(_mm256_castsi256_si128(s4)), pair_weights(v8, first),
                                pair_weights(u8, first));
    const __m256i b = fade_pair(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(o4, 1)),
                                _mm256_cvtepu16_epi32(_mm256_extracti128_si256(s4, 1)), pair_weights(v8, first + 2),
                                pair_weights(u8, first + 2));
    return narrow_words(a, b);
}

// The weights of eight edge distances e: 1 where the pixel does not fade,
// else v(e), from two registers for the near distances (a cell's fade is
// rarely wider), from the cache or as e / f for the others.
SPLINTRA_AVX512_KERNEL inline __m512d weights8(__m256i e, __mmask8 faded, const FadeWeights &w) {
    constexpr int32_t kNear = FadeWeights::kNear;
    static_assert(kNear == 16, "two registers of eight");
    const __m512d one = _mm512_set1_pd(1.0);
    __m512d v = _mm512_maskz_permutex2var_pd(0xFF, _mm512_loadu_pd(w.near()), _mm512_maskz_cvtepu32_epi64(0xFF, e),
                                             _mm512_loadu_pd(w.near() + 8));
    const __mmask8 far = _mm256_cmpge_epi32_mask(e, _mm256_set1_epi32(kNear));
    if (far == 0) return v;
    v = _mm512_mask_mov_pd(v, far, one);
    const __mmask8 far_faded = far & faded;
    const __mmask8 cached = _mm256_mask_cmplt_epi32_mask(far_faded, e, _mm256_set1_epi32(w.cached()));
    v = _mm512_mask_i32gather_pd(v, cached, e, w.table(), 8);
    if (const __mmask8 beyond = far_faded & static_cast<__mmask8>(~cached))
        v = _mm512_mask_div_pd(v, beyond, to_doubles(e), _mm512_set1_pd(static_cast<double>(w.width())));
    return v;
}

// The fading pixels of o toward s, by the edge distances e (a lane each);
// quads without a fading pixel stay as they are: the middle of a cell's
// inner rows, between its fading sides.
SPLINTRA_AVX512_KERNEL inline __m512i fade(__m512i o, __m512i s, __m512i e, Mask8 faded, const FadeWeights &w) {
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d v_lo = weights8(_mm512_maskz_extracti64x4_epi64(0xFF, e, 0), static_cast<__mmask8>(faded), w);
    const __m512d v_hi = weights8(_mm512_maskz_extracti64x4_epi64(0xFF, e, 1), static_cast<__mmask8>(faded >> 8), w);
    const __m512d u_lo = _mm512_sub_pd(one, v_lo), u_hi = _mm512_sub_pd(one, v_hi);
    __m512i r = o;
    if (faded & 0x000F) r = _mm512_inserti32x4(r, fade_quad<0>(o, s, v_lo, u_lo), 0);
    if (faded & 0x00F0) r = _mm512_inserti32x4(r, fade_quad<1>(o, s, v_lo, u_lo), 1);
    if (faded & 0x0F00) r = _mm512_inserti32x4(r, fade_quad<2>(o, s, v_hi, u_hi), 2);
    if (faded & 0xF000) r = _mm512_inserti32x4(r, fade_quad<3>(o, s, v_hi, u_hi), 3);
    return r;
}

SPLINTRA_AVX512_KERNEL inline __m512i fade(__m512i o, __m512i s, __m512i e, Mask16 faded, const FadeWeights &w) {
    const __m512d v = weights8(_mm512_maskz_extracti64x4_epi64(0xFF, e, 0), faded, w);
    const __m512d u = _mm512_sub_pd(_mm512_set1_pd(1.0), v);
    __m512i r = o;
    if (faded & 0x0F) r = _mm512_maskz_inserti64x4(0xFF, r, fade_quad_deep<0>(o, s, v, u), 0);
    if (faded & 0xF0) r = _mm512_maskz_inserti64x4(0xFF, r, fade_quad_deep<1>(o, s, v, u), 1);
    return r;
}

// Pixels [from, from + lanes) of a row of width pixels, zero past its end.
template <class Pixel>
SPLINTRA_AVX512_KERNEL inline __m512i row_part(const Pixel *row, int32_t from, int32_t width) {
    if (from >= width) return _mm512_setzero_si512();
    return load(row + from, first_lanes<Pixel>(width - from));
}

// The pixels of row at the n columns from `at`, which never decrease along a
// row (clamped places, snapped or not): they lie within a few dozen columns,
// so one or two plain loads and a permute fetch them where a gather would
// wait on a load a lane; only a wide snap step needs the gather.
SPLINTRA_AVX512_KERNEL inline __m512i read(const PF_Pixel *row, const int32_t *at, int32_t n, Mask8 live,
                                           int32_t width) {
    const int32_t first = at[0], reach = at[n - 1] - first;
    const __m512i columns = _mm512_maskz_loadu_epi32(live, at);
    if (reach >= 32) return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, columns, row, 4);
    const __m512i at_first = _mm512_sub_epi32(columns, _mm512_set1_epi32(first));
    if (reach < 16) return _mm512_maskz_permutexvar_epi32(live, at_first, row_part(row, first, width));
    return _mm512_maskz_permutex2var_epi32(live, row_part(row, first, width), at_first,
                                           row_part(row, first + 16, width));
}

SPLINTRA_AVX512_KERNEL inline __m512i read(const PF_Pixel16 *row, const int32_t *at, int32_t n, Mask16 live,
                                           int32_t width) {
    const int32_t first = at[0], reach = at[n - 1] - first;
    const __m256i columns = _mm256_maskz_loadu_epi32(live, at);
    if (reach >= 16) return _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), live, columns, row, 8);
    const __m512i at_first = _mm512_maskz_cvtepi32_epi64(0xFF, _mm256_sub_epi32(columns, _mm256_set1_epi32(first)));
    if (reach < 8) return _mm512_maskz_permutexvar_epi64(live, at_first, row_part(row, first, width));
    return _mm512_maskz_permutex2var_epi64(live, row_part(row, first, width), at_first,
                                           row_part(row, first + 8, width));
}

// Row k of chunk [lo, hi); taken holds take(m) for each column, null when every pixel is taken.
template <class Pixel>
SPLINTRA_AVX512_KERNEL void transfer_row(const Frame &f, const Cell<Pixel> &c, const ChunkColumns &columns,
                                         const FadeWeights &w, int32_t lo, int32_t hi, int32_t k,
                                         const Unit<Pixel> *taken) {
    constexpr int32_t lanes = kCount<Pixel>;
    const RowSources<Pixel> r = row_sources(f, c, k);
    Pixel *dst = f.dst_row<Pixel>(k);
    uint8_t *mask = f.mask ? f.mask_row(k) : nullptr;
    const int32_t fade_width = c.fade ? c.fade_width : 0;
    const __m512i edge_y = _mm512_set1_epi32(std::min(k - c.p.y0, c.p.y1 - 1 - k));
    const __m512i x0 = _mm512_set1_epi32(c.p.x0), x1 = _mm512_set1_epi32(c.p.x1 - 1);
    const __m512i iota = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    for (int32_t m = lo; m < hi; m += lanes) {
        const int32_t j = m - lo, n = std::min(lanes, hi - m);
        const MaskOf<Pixel> live = first_lanes<Pixel>(n);
        MaskOf<Pixel> put = live;
        if (taken) {
            put = nonzero(load(taken + j, live), live);
            if (put == 0) continue;
        }
        __m512i o = read(r.row[0], columns.at[0] + j, n, live, f.width);
        for (int i = 1; i < 4; ++i) {
            if (r.bits[i] == 0) continue;
            const __m512i g = read(r.row[i], columns.at[i] + j, n, live, f.width);
            // Each bit from g where the channel's bits are set, else from o.
            o = _mm512_ternarylogic_epi32(broadcast(r.bits[i]), g, o, 0xCA);
        }
        if (fade_width > 0) {
            // Edge distances in 32-bit lanes, the first `lanes` of them used.
            const __m512i place = _mm512_add_epi32(_mm512_set1_epi32(m), iota);
            const __m512i e = _mm512_maskz_min_epi32(
                0xFFFF, edge_y,
                _mm512_maskz_min_epi32(0xFFFF, _mm512_sub_epi32(place, x0), _mm512_sub_epi32(x1, place)));
            const auto faded =
                static_cast<MaskOf<Pixel>>(_mm512_mask_cmplt_epi32_mask(put, e, _mm512_set1_epi32(fade_width)));
            if (faded) o = fade(o, load(r.undisplaced + m, put), e, faded, w);
        }
        store(dst + m, put, o);
        if (mask) _mm_mask_storeu_epi8(mask + m, put, _mm_set1_epi8(1));
    }
}

}  // namespace lanes512
#else
template <Isa>
constexpr bool kLanes512 = false;
#endif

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
            std::memcpy(dst + whole.a, src + whole.a + whole.dx,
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

template <Isa V, class Pixel, class Fill>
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
                std::memcpy(f.dst_row<Pixel>(k) + lo, f.dst_row<Pixel>(k - 1) + lo, n * sizeof(Pixel));
                if (f.mask) std::memset(f.mask_row(k) + lo, 1, n);
                continue;
            }
        }
        const auto take = taker<Pixel>(fill, c.p.x0, k - c.p.y0, k);
#if defined(__x86_64__)
        if constexpr (kLanes512<V>) {
            Unit<Pixel> taken[kChunk];
            if constexpr (!std::is_same_v<Fill, fill::Solid>)
                for (int32_t m = lo; m < hi; ++m) taken[m - lo] = take(m);
            lanes512::transfer_row<Pixel>(f, c, columns, w, lo, hi, k,
                                          std::is_same_v<Fill, fill::Solid> ? nullptr : taken);
            continue;
        }
#endif
        if constexpr (kSelect<Fill>) {
            // The pixel loop gathers its sources, so it stays scalar; the
            // hashes are drawn ahead in a loop of their own, which vectorises.
            Unit<Pixel> taken[kChunk];
            for (int32_t m = lo; m < hi; ++m) taken[m - lo] = take(m);
            transfer_row<true>(f, c, columns, w, lo, hi, k, [&taken, lo](int32_t m) { return taken[m - lo]; });
        } else {
            transfer_row<false>(f, c, columns, w, lo, hi, k, take);
        }
    }
}

template <Isa V, class Pixel, class Fill>
void transfer_cell(const Frame &f, const TransferSettings &t, const BlockPlan &p, const Fill &fill, RowRange rows) {
    const Cell<Pixel> c = cell_of<Pixel>(t, p);
    if (c.step == 1 && !c.fade && !c.reads[1].on && !c.reads[2].on && !c.reads[3].on)
        return copy_cell<Pixel>(f, p, c.oy, shifted(p.x0, p.x1, c.ox, f.width), fill, rows);
    const FadeWeights w(c.fade ? c.fade_width : 0);
    for (int32_t lo = p.x0; lo < p.x1; lo += kChunk)
        transfer_chunk<V>(f, c, fill, w, lo, std::min(lo + kChunk, p.x1), rows);
}

// The pattern is chosen once per cell and its pixel loops compiled for it,
// all inlined so that each loop sees its constants (a whole-pixel copy, a
// pattern that takes every pixel) and no store to a pixel can alias them.
template <Isa V, class Pixel>
[[gnu::flatten]] void transfer_patterned(const Frame &f, const TransferSettings &t, const BlockPlan &plan,
                                         RowRange rows) {
    const uint32_t seed = rng::pattern_seed(t.frame_seed, plan.cell_row, plan.cell_column);
    with_fill_pattern(plan.x1 - plan.x0, plan.y1 - plan.y0, t.fill_pattern, t.fill_density, seed,
                      [&](const auto &fill) {
                          if (t.mark_only && f.mask)
                              for (int32_t k = rows.begin; k < rows.end; ++k)
                                  mark(f.mask_row(k), plan.x0, plan.x1, taker<Pixel>(fill, plan.x0, k - plan.y0, k));
                          else
                              transfer_cell<V, Pixel>(f, t, plan, fill, rows);
                      });
}

// The runs gain from wider lanes, "Scatter" also from AVX2's 32-bit multiply.
template <class Pixel>
SPLINTRA_AVX2 void transfer_patterned_avx2(const Frame &f, const TransferSettings &t, const BlockPlan &plan,
                                           RowRange rows) {
    transfer_patterned<Isa::Avx2, Pixel>(f, t, plan, rows);
}

// Cells that snap, split or fade gain from a register of pixels a step (lanes512).
template <class Pixel>
SPLINTRA_AVX512 void transfer_patterned_avx512(const Frame &f, const TransferSettings &t, const BlockPlan &plan,
                                               RowRange rows) {
    transfer_patterned<Isa::Avx512, Pixel>(f, t, plan, rows);
}

}  // namespace

template <class Pixel>
void transfer_block(const Frame &f, const TransferSettings &t, const BlockPlan &plan, RowRange rows) {
    const RowRange cell_rows{std::max(plan.y0, rows.begin), std::min(plan.y1, rows.end)};
    if (cell_rows.begin >= cell_rows.end) return;
    if (t.isa >= Isa::Avx512)
        transfer_patterned_avx512<Pixel>(f, t, plan, cell_rows);
    else if (t.isa >= Isa::Avx2)
        transfer_patterned_avx2<Pixel>(f, t, plan, cell_rows);
    else
        transfer_patterned<Isa::Baseline, Pixel>(f, t, plan, cell_rows);
}

namespace {

// Asks for the cache lines of bytes [p, p + span). A row of one line goes
// to the first-level cache, where the cell's copy finds it; wider rows (deep,
// split, pixelated cells) would crowd out of it the rows asked for by the
// cells in between, so they wait in the second level (split cells nearly
// twice as fast as with every row in the first). Inlined where it is asked:
// GCC takes a call whose only effect is a prefetch for one without effect,
// and drops it (a lambda holding these loops vanished so).
[[gnu::always_inline]] inline void prefetch_span(const void *p, std::ptrdiff_t span) {
    constexpr std::ptrdiff_t kLine = 64;
    const auto *begin = static_cast<const char *>(p);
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
    const int32_t first = clamp_to(plan.x0 + ox - (t.pixelate_step - 1) + reach_left, f.width);
    const int32_t last = clamp_to(plan.x1 - 1 + ox + reach_right, f.width);
    const std::ptrdiff_t span = static_cast<std::ptrdiff_t>(last + 1 - first) * static_cast<std::ptrdiff_t>(sizeof(Pixel));
    for (const int32_t dy : std::span(offsets, static_cast<std::size_t>(n))) {
        // Rows of the band itself were just read by its copy or mosaic.
        if (top + oy + dy >= rows.begin && bottom + oy + dy <= rows.end) continue;
        const int32_t step = t.pixelate_step;
        if (step == 1) {
            // Unsnapped rows follow each other; those past an edge clamp to it.
            const int32_t last_row = clamp_to(bottom - 1 + oy + dy, f.height);
            for (int32_t sy = clamp_to(top + oy + dy, f.height); sy <= last_row; ++sy)
                prefetch_span(f.src_row<Pixel>(sy) + first, span);
            continue;
        }
        // Snapped rows are the multiples of the step between the snaps of the
        // first and last row, two divisions a cell rather than one a row;
        // those past an edge clamp to it, and each is asked for once.
        int32_t previous = -1;
        for (int64_t v = snap(top + oy, step), end = snap(bottom - 1 + oy, step); v <= end; v += step) {
            const int32_t sy = clamp_to(v + dy, f.height);
            if (std::exchange(previous, sy) != sy) prefetch_span(f.src_row<Pixel>(sy) + first, span);
        }
    }
}

template void prefetch_block<PF_Pixel>(const Frame &, const TransferSettings &, const BlockPlan &, RowRange);
template void prefetch_block<PF_Pixel16>(const Frame &, const TransferSettings &, const BlockPlan &, RowRange);
template void transfer_block<PF_Pixel>(const Frame &, const TransferSettings &, const BlockPlan &, RowRange);
template void transfer_block<PF_Pixel16>(const Frame &, const TransferSettings &, const BlockPlan &, RowRange);

}  // namespace splintra
