// Cells that snap, split or fade, eight 8-bit pixels a step.
#include <bit>

#include "render/block_transfer_loops.h"
#include "render/kernels.h"
#include "render/whole_mix.h"
#include "render/x86/target.h"

namespace splintra {

// The operations of transfer_span on a register of eight 8-bit pixels: the
// source columns read by one or two plain loads and a permute (a gather
// only for a wide snap step), the split channels selected by their bits, the
// fade in 16-bit lanes where the fade width f is a power of two (fade_exact's
// whole numbers: s x (f - e) + o x e shifted down), and a store of the taken
// pixels. A pixel that does not fade mixes with e = f, which gives o exactly,
// so a whole chunk row goes in one pass. Other widths mix in doubles, four
// lanes to a pixel, and keep the plain loops' AVX2 build, as deep and float
// cells do: a kernel of four deep pixels a register (reads by permutes, the
// fade in 32-bit lanes) ran split and faded deep cells a third slower than
// the plain loops, whose time goes to waiting on the source rows.
namespace {

using namespace loops;

constexpr int32_t kLanes = 8;

// 255 x f fits a 16-bit lane up to this width (the settings give at most 128).
constexpr int32_t kWidestFade = 256;

[[SPLINTRA_TARGET(avx2)]] inline __m256i first_lanes(int32_t n) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

[[SPLINTRA_TARGET(avx2)]] inline __m256i load8(const void *p) {
    return _mm256_loadu_si256(static_cast<const __m256i *>(p));
}

[[SPLINTRA_TARGET(avx2)]] inline __m256i masked_load(const void *p, __m256i k) {
    return _mm256_maskload_epi32(static_cast<const int *>(p), k);
}

// Pixels [from, from + 8) of a row of width pixels, zero past its end.
template <class Pixel>
[[SPLINTRA_TARGET(avx2)]] inline __m256i row_part(const Pixel *row, int32_t from, int32_t width) {
    if (from >= width) return _mm256_setzero_si256();
    if (width - from >= kLanes) return load8(row + from);
    return masked_load(row + from, first_lanes(width - from));
}

// The pixels of row at the n columns from `at`, which never decrease along a
// row (see the AVX-512 kernel): within sixteen columns of the first they are
// one or two loads and permutes away; only a wide snap step needs the gather.
template <class Pixel>
[[SPLINTRA_TARGET(avx2)]] inline __m256i read(const Pixel *row, const int32_t *at, int32_t n, __m256i live,
                                              int32_t width) {
    const int32_t first = at[0], reach = at[n - 1] - first;
    const __m256i columns = masked_load(at, live);
    if (reach >= 2 * kLanes)
        return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int *>(row), columns, live, 4);
    const __m256i at_first = _mm256_sub_epi32(columns, _mm256_set1_epi32(first));
    const __m256i near = _mm256_permutevar8x32_epi32(row_part(row, first, width), at_first);
    if (reach < kLanes) return near;
    const __m256i far = _mm256_permutevar8x32_epi32(row_part(row, first + kLanes, width), at_first);
    return _mm256_blendv_epi8(near, far, _mm256_cmpgt_epi32(at_first, _mm256_set1_epi32(kLanes - 1)));
}

// (s x (f - e) + o x e) >> shift for pixels 4h..4h+3 in 16-bit lanes, each
// pixel's weight e spread over its channels' lanes.
template <int H>
[[SPLINTRA_TARGET(avx2)]] inline __m256i fade_half(__m256i o, __m256i s, __m256i e, __m256i f, __m128i shift) {
    const __m256i o16 = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(o, H));
    const __m256i s16 = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(s, H));
    const __m256i pairs = _mm256_permutevar8x32_epi32(
        e, _mm256_setr_epi32(4 * H, 4 * H, 4 * H + 1, 4 * H + 1, 4 * H + 2, 4 * H + 2, 4 * H + 3, 4 * H + 3));
    const __m256i v = _mm256_or_si256(pairs, _mm256_slli_epi32(pairs, 16));
    const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(s16, _mm256_sub_epi16(f, v)), _mm256_mullo_epi16(o16, v));
    return _mm256_srl_epi16(sum, shift);
}

// o faded toward s by the edge distances e (32-bit lanes), each at most f = 2^shift.
[[SPLINTRA_TARGET(avx2)]] inline __m256i fade(__m256i o, __m256i s, __m256i e, int32_t f, int shift) {
    const __m256i f16 = _mm256_set1_epi16(static_cast<int16_t>(f));
    const __m128i by = _mm_cvtsi32_si128(shift);
    // The pack interleaves the halves' 128-bit lanes; the permute puts them back.
    const __m256i packed = _mm256_packus_epi16(fade_half<0>(o, s, e, f16, by), fade_half<1>(o, s, e, f16, by));
    return _mm256_permute4x64_epi64(packed, 0xD8);
}

// Row k of chunk [lo, hi); taken holds take(m) for each column, null when
// every pixel is taken. Every channel is treated alike (the split reads
// take their channels' bits from the cell), so either order of 8-bit
// pixels runs here.
template <class Pixel>
[[SPLINTRA_TARGET(avx2)]] void transfer_row(const Frame &f, const Cell<Pixel> &c, const ChunkColumns &columns,
                                            const FadeWeights &w, int32_t lo, int32_t hi, int32_t k,
                                            const Unit<Pixel> *taken) {
    const auto [r, dst, mask, fade_width, row_edge] = kernel_row(f, c, k);
    const __m256i edge_y = _mm256_set1_epi32(row_edge);
    const __m256i x0 = _mm256_set1_epi32(c.p.x0), x1 = _mm256_set1_epi32(c.p.x1 - 1);
    const __m256i fw = _mm256_set1_epi32(fade_width);
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int32_t m = lo; m < hi; m += kLanes) {
        const int32_t j = m - lo, n = std::min(kLanes, hi - m);
        const __m256i live = first_lanes(n);
        __m256i put = live;
        if (taken) {
            put = _mm256_andnot_si256(_mm256_cmpeq_epi32(masked_load(taken + j, live), _mm256_setzero_si256()), live);
            if (_mm256_testz_si256(put, put)) continue;
        }
        __m256i o = read(r.row[0], columns.at[0] + j, n, live, f.width);
        for (int i = 1; i < 4; ++i) {
            if (r.bits[i] == 0) continue;
            const __m256i g = read(r.row[i], columns.at[i] + j, n, live, f.width);
            const __m256i bits = _mm256_set1_epi32(static_cast<int32_t>(r.bits[i]));
            o = _mm256_or_si256(_mm256_andnot_si256(bits, o), _mm256_and_si256(g, bits));
        }
        if (fade_width > 0) {
            const __m256i place = _mm256_add_epi32(_mm256_set1_epi32(m), iota);
            const __m256i e = _mm256_min_epi32(
                edge_y, _mm256_min_epi32(_mm256_sub_epi32(place, x0), _mm256_sub_epi32(x1, place)));
            const __m256i faded = _mm256_and_si256(put, _mm256_cmpgt_epi32(fw, e));
            if (!_mm256_testz_si256(faded, faded))
                o = fade(o, row_part(r.undisplaced, m, f.width), _mm256_min_epi32(e, fw), fade_width, w.shift());
        }
        // A row's last pixels are stored under the mask, the others whole,
        // blended with what the row holds where some are not taken.
        if (n < kLanes)
            _mm256_maskstore_epi32(reinterpret_cast<int *>(dst + m), put, o);
        else if (taken && !_mm256_testc_si256(put, live))
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + m), _mm256_blendv_epi8(load8(dst + m), o, put));
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + m), o);
        if (mask)
            for (unsigned bits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(put))); bits != 0;
                 bits &= bits - 1)
                mask[m + std::countr_zero(bits)] = 1;
    }
}

// The rows of a chunk through transfer_row above.
struct Lanes256 {
    template <class Pixel>
    static constexpr auto row = &transfer_row<Pixel>;
};

template <class Pixel>
[[SPLINTRA_TARGET(avx2), gnu::flatten]] void transfer_cell_avx2(const Frame &f, const TransferSettings &t,
                                                                const BlockPlan &plan, RowRange rows) {
    // The plain loops gain from the wider lanes too ("Scatter" also from
    // AVX2's 32-bit multiply).
    if constexpr (kEight<Pixel>)
        if (!t.edge_decay || (whole::fade_dyadic(t.fade_width) && t.fade_width <= kWidestFade))
            return transfer_patterned<TakenRows<Lanes256>, Pixel>(f, t, plan, rows);
    transfer_patterned<PlainRows, Pixel>(f, t, plan, rows);
}

}  // namespace

const ByDepth<TransferFn> kernels::transfer_avx2 = every_pixel([]<class P> { return &transfer_cell_avx2<P>; });

}  // namespace splintra
