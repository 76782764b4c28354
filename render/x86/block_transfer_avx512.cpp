// Cells that snap, split or fade, a register of pixels a step.
#include <type_traits>

#include "render/block_transfer_loops.h"
#include "render/kernels.h"
#include "render/x86/avx512.h"

namespace splintra {

// A 512-bit register of pixels a step (sixteen 8-bit or eight deep), in the
// operations of transfer_span: a read of the source columns, the fade of
// each channel in a double lane (a multiply each side, one add, a truncating
// conversion), a masked store of the taken pixels. The whole chunk row goes
// in one pass: a pixel that does not fade mixes with v = 1 and u = 0, and
// o * 1 + s * 0 is o exactly, so no row splits into strips shorter than the
// lanes. AVX2's kernel (block_transfer_avx2.cpp) takes 8-bit cells only,
// and fades only in whole numbers: with fade() left pixel by pixel (AVX2's
// four double lanes hold one pixel's channels) it ran snapped, split and
// faded cells no faster than the plain loops' AVX2 build, up to 1.4 times slower.
namespace {

using namespace loops;

using avx512::to_doubles;
using avx512::truncated;

// Lane masks: one bit a pixel.
using Mask8 = __mmask16;  // 8-bit pixels
using Mask16 = __mmask8;  // deep pixels
template <class Pixel>
using MaskOf = std::conditional_t<sizeof(Pixel) == 4, Mask8, Mask16>;
template <class Pixel>
constexpr int32_t kCount = 64 / sizeof(Pixel);

// The first n lanes.
template <class Pixel>
[[SPLINTRA_TARGET(avx512)]] inline MaskOf<Pixel> first_lanes(int32_t n) {
    constexpr int32_t all = kCount<Pixel>;
    return n >= all ? static_cast<MaskOf<Pixel>>((1u << all) - 1)
           : n <= 0 ? MaskOf<Pixel>{0}
                    : static_cast<MaskOf<Pixel>>((1u << n) - 1);
}

[[SPLINTRA_TARGET(avx512)]] inline __m512i load(const void *p, Mask8 k) { return _mm512_maskz_loadu_epi32(k, p); }
[[SPLINTRA_TARGET(avx512)]] inline __m512i load(const void *p, Mask16 k) { return _mm512_maskz_loadu_epi64(k, p); }
[[SPLINTRA_TARGET(avx512)]] inline void store(void *p, Mask8 k, __m512i v) { _mm512_mask_storeu_epi32(p, k, v); }
[[SPLINTRA_TARGET(avx512)]] inline void store(void *p, Mask16 k, __m512i v) { _mm512_mask_storeu_epi64(p, k, v); }
[[SPLINTRA_TARGET(avx512)]] inline Mask8 nonzero(__m512i v, Mask8 k) { return _mm512_mask_test_epi32_mask(k, v, v); }
[[SPLINTRA_TARGET(avx512)]] inline Mask16 nonzero(__m512i v, Mask16 k) { return _mm512_mask_test_epi64_mask(k, v, v); }
[[SPLINTRA_TARGET(avx512)]] inline __m512i broadcast(uint32_t u) { return _mm512_set1_epi32(static_cast<int32_t>(u)); }
[[SPLINTRA_TARGET(avx512)]] inline __m512i broadcast(uint64_t u) { return _mm512_set1_epi64(static_cast<int64_t>(u)); }

// Of eight pixels' weights, pixel first's in four lanes, then first + 1's:
// the lanes of two pixels' channels.
[[SPLINTRA_TARGET(avx512)]] inline __m512d pair_weights(__m512d eight, int32_t first) {
    const __m512i at = _mm512_add_epi64(_mm512_set1_epi64(first), _mm512_set_epi64(1, 1, 1, 1, 0, 0, 0, 0));
    return _mm512_maskz_permutexvar_pd(0xFF, at, eight);
}

// s * u + o * v for the eight channels of two pixels, widened to 32 bits.
[[SPLINTRA_TARGET(avx512)]] inline __m256i fade_pair(__m256i o, __m256i s, __m512d v, __m512d u) {
    return truncated(_mm512_add_pd(_mm512_mul_pd(to_doubles(s), u), _mm512_mul_pd(to_doubles(o), v)));
}

// The results are channel values, so keeping each lane's low byte or word
// narrows them exactly.
[[SPLINTRA_TARGET(avx512)]] inline __m128i narrow_bytes(__m256i a, __m256i b) {
    return _mm512_maskz_cvtepi32_epi8(0xFFFF, _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(a), b, 1));
}
[[SPLINTRA_TARGET(avx512)]] inline __m256i narrow_words(__m256i a, __m256i b) {
    return _mm512_maskz_cvtepi32_epi16(0xFFFF, _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(a), b, 1));
}

// 8-bit pixels 4L..4L+3, faded with the weights v8/u8 of pixels 8(L/2)..8(L/2)+7.
template <int L>
[[SPLINTRA_TARGET(avx512)]] __m128i fade_quad(__m512i o, __m512i s, __m512d v8, __m512d u8) {
    const __m128i o4 = _mm512_maskz_extracti32x4_epi32(0xF, o, L), s4 = _mm512_maskz_extracti32x4_epi32(0xF, s, L);
    constexpr int32_t first = 4 * (L % 2);
    const __m256i a =
        fade_pair(_mm256_cvtepu8_epi32(o4), _mm256_cvtepu8_epi32(s4), pair_weights(v8, first), pair_weights(u8, first));
    const __m256i b =
        fade_pair(_mm256_cvtepu8_epi32(_mm_unpackhi_epi64(o4, o4)), _mm256_cvtepu8_epi32(_mm_unpackhi_epi64(s4, s4)),
                  pair_weights(v8, first + 2), pair_weights(u8, first + 2));
    return narrow_bytes(a, b);
}

// Deep pixels 4Q..4Q+3, faded with the weights v8/u8 of all eight.
template <int Q>
[[SPLINTRA_TARGET(avx512)]] __m256i fade_quad_deep(__m512i o, __m512i s, __m512d v8, __m512d u8) {
    const __m256i o4 = _mm512_maskz_extracti64x4_epi64(0xFF, o, Q), s4 = _mm512_maskz_extracti64x4_epi64(0xFF, s, Q);
    constexpr int32_t first = 4 * Q;
    const __m256i a =
        fade_pair(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(o4)), _mm256_cvtepu16_epi32(_mm256_castsi256_si128(s4)),
                  pair_weights(v8, first), pair_weights(u8, first));
    const __m256i b = fade_pair(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(o4, 1)),
                                _mm256_cvtepu16_epi32(_mm256_extracti128_si256(s4, 1)), pair_weights(v8, first + 2),
                                pair_weights(u8, first + 2));
    return narrow_words(a, b);
}

// The weights of eight edge distances e: 1 where the pixel does not fade,
// else v(e), from two registers for the near distances (a cell's fade is
// rarely wider), from the cache or as e / f for the others.
[[SPLINTRA_TARGET(avx512)]] inline __m512d weights8(__m256i e, __mmask8 faded, const FadeWeights &w) {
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
[[SPLINTRA_TARGET(avx512)]] inline __m512i fade(__m512i o, __m512i s, __m512i e, Mask8 faded, const FadeWeights &w) {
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

[[SPLINTRA_TARGET(avx512)]] inline __m512i fade(__m512i o, __m512i s, __m512i e, Mask16 faded, const FadeWeights &w) {
    const __m512d v = weights8(_mm512_maskz_extracti64x4_epi64(0xFF, e, 0), faded, w);
    const __m512d u = _mm512_sub_pd(_mm512_set1_pd(1.0), v);
    __m512i r = o;
    if (faded & 0x0F) r = _mm512_maskz_inserti64x4(0xFF, r, fade_quad_deep<0>(o, s, v, u), 0);
    if (faded & 0xF0) r = _mm512_maskz_inserti64x4(0xFF, r, fade_quad_deep<1>(o, s, v, u), 1);
    return r;
}

// Pixels [from, from + lanes) of a row of width pixels, zero past its end.
template <class Pixel>
[[SPLINTRA_TARGET(avx512)]] inline __m512i row_part(const Pixel *row, int32_t from, int32_t width) {
    if (from >= width) return _mm512_setzero_si512();
    return load(row + from, first_lanes<Pixel>(width - from));
}

// The pixels of row at the n columns from `at`, which never decrease along a
// row (clamped places, snapped or not): they lie within a few dozen columns,
// so one or two plain loads and a permute fetch them where a gather would
// wait on a load a lane; only a wide snap step needs the gather.
template <class Pixel>
    requires(sizeof(Pixel) == 4)
[[SPLINTRA_TARGET(avx512)]] inline __m512i read(const Pixel *row, const int32_t *at, int32_t n, Mask8 live,
                                                int32_t width) {
    const int32_t first = at[0], reach = at[n - 1] - first;
    const __m512i columns = _mm512_maskz_loadu_epi32(live, at);
    if (reach >= 32) return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), live, columns, row, 4);
    const __m512i at_first = _mm512_sub_epi32(columns, _mm512_set1_epi32(first));
    if (reach < 16) return _mm512_maskz_permutexvar_epi32(live, at_first, row_part(row, first, width));
    return _mm512_maskz_permutex2var_epi32(live, row_part(row, first, width), at_first,
                                           row_part(row, first + 16, width));
}

[[SPLINTRA_TARGET(avx512)]] inline __m512i read(const PF_Pixel16 *row, const int32_t *at, int32_t n, Mask16 live,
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
[[SPLINTRA_TARGET(avx512)]] void transfer_row(const Frame &f, const Cell<Pixel> &c, const ChunkColumns &columns,
                                              const FadeWeights &w, int32_t lo, int32_t hi, int32_t k,
                                              const Unit<Pixel> *taken) {
    constexpr int32_t lanes = kCount<Pixel>;
    const auto [r, dst, mask, fade_width, row_edge] = kernel_row(f, c, k);
    const __m512i edge_y = _mm512_set1_epi32(row_edge);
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

// The rows of a chunk through transfer_row above.
struct Lanes512 {
    template <class Pixel>
    static constexpr auto row = &transfer_row<Pixel>;
};

template <class Pixel>
[[SPLINTRA_TARGET(avx512), gnu::flatten]] void transfer_cell_avx512(const Frame &f, const TransferSettings &t,
                                                                    const BlockPlan &plan, RowRange rows) {
    // Float pixels take the plain loops at this width: four to a register.
    if constexpr (kFloat<Pixel>)
        transfer_patterned<PlainRows, Pixel>(f, t, plan, rows);
    else
        transfer_patterned<TakenRows<Lanes512>, Pixel>(f, t, plan, rows);
}

}  // namespace

const ByDepth<TransferFn> kernels::transfer_avx512 = every_pixel([]<class P> { return &transfer_cell_avx512<P>; });

}  // namespace splintra
