#include "render/opacity_blend.h"

#include <cstring>
#include <type_traits>

#include "render/avx512.h"
#include "render/whole_mix.h"

namespace splintra {

namespace {

// Doubles and truncation on purpose, so every render matches to the bit:
// equal inputs can come out one lower (3 at 30 % is 2.9999999999999996,
// stored as 2). Contraction is off, so no fused multiply-add changes that.
template <class C>
C mix(C o, C s, double k, double k_src) {
    return static_cast<C>(static_cast<int32_t>(static_cast<double>(o) * k + static_cast<double>(s) * k_src));
}

// All four channels are blended alike, so a row is taken as one run of
// channels.
template <class C>
void blend_channels(const C *in, const C *src, C *out, int32_t from, int32_t n, double k, double k_src) {
    for (int32_t i = from; i < n; ++i) out[i] = mix(in[i], src[i], k, k_src);
}

template <class Pixel, class Kernel>
void blend_rows(const Frame &f, bool from_source, double k, double k_src, RowRange rows, Kernel kernel) {
    using C = typename Depth<Pixel>::Channel;
    const int32_t n = 4 * f.width;
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        C *out = reinterpret_cast<C *>(f.dst + y * f.dst_rowbytes);
        const C *src = reinterpret_cast<const C *>(f.src + y * f.src_rowbytes);
        const C *in = from_source ? src : out;
        blend_channels(in, src, out, kernel(in, src, out, n, k, k_src), n, k, k_src);
    }
}

#if defined(__x86_64__)
// The vector builds do each channel's operations as the plain loop does, one
// double lane per channel: a multiply each side, one add, a truncating
// conversion (channels, and so the results, lie well inside int32). What they
// save is the compiler's way of widening: it widens bytes to words to
// doublewords by shuffles, where one zero-extending load takes a channel
// straight into its 32-bit lane. Each returns how many channels it did; the
// plain loop does the rest of the row.

template <class C>
uint32_t load32(const C *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class C>
uint64_t load64(const C *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Four channels to four doubles.
template <class C>
[[gnu::target("avx2")]] __m256d widen4(const C *p) {
    if constexpr (sizeof(C) == 1)
        return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(load32(p)))));
    else
        return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_cvtsi64_si128(static_cast<int64_t>(load64(p)))));
}

[[gnu::target("avx2")]] __m128i mix4(__m256d o, __m256d s, __m256d k, __m256d k_src) {
    return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(o, k), _mm256_mul_pd(s, k_src)));
}

template <class C>
[[gnu::target("avx2")]] __m128i mix4(const C *in, const C *src, __m256d k, __m256d k_src) {
    return mix4(widen4(in), widen4(src), k, k_src);
}

// Sixteen 8-bit or eight deep channels a step. The results are in range, so
// the saturating packs narrow them exactly.
template <class C>
[[gnu::target("avx2")]] int32_t blend_avx2(const C *in, const C *src, C *out, int32_t n, double k_, double k_src_) {
    const __m256d k = _mm256_set1_pd(k_), k_src = _mm256_set1_pd(k_src_);
    constexpr int32_t step = 16 / sizeof(C);
    int32_t i = 0;
    for (; i + step <= n; i += step) {
        __m128i r;
        if constexpr (sizeof(C) == 1) {
            const __m128i a = _mm_packs_epi32(mix4(in + i, src + i, k, k_src), mix4(in + i + 4, src + i + 4, k, k_src));
            const __m128i b =
                _mm_packs_epi32(mix4(in + i + 8, src + i + 8, k, k_src), mix4(in + i + 12, src + i + 12, k, k_src));
            r = _mm_packus_epi16(a, b);
        } else {
            r = _mm_packus_epi32(mix4(in + i, src + i, k, k_src), mix4(in + i + 4, src + i + 4, k, k_src));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), r);
    }
    return i;
}

using avx512::to_doubles;
using avx512::truncated;

// Eight channels to eight doubles.
template <class C>
SPLINTRA_AVX512_KERNEL __m512d widen8(const C *p) {
    if constexpr (sizeof(C) == 1)
        return to_doubles(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<int64_t>(load64(p)))));
    else
        return to_doubles(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))));
}

template <class C>
SPLINTRA_AVX512_KERNEL __m256i mix8(const C *in, const C *src, __m512d k, __m512d k_src) {
    return truncated(_mm512_add_pd(_mm512_mul_pd(widen8(in), k), _mm512_mul_pd(widen8(src), k_src)));
}

// Sixteen channels a step, narrowed by truncation, which keeps the low byte
// or word as the plain loop's cast does.
template <class C>
SPLINTRA_AVX512_KERNEL int32_t blend_avx512(const C *in, const C *src, C *out, int32_t n, double k_,
                                            double k_src_) {
    const __m512d k = _mm512_set1_pd(k_), k_src = _mm512_set1_pd(k_src_);
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = mix8(in + i, src + i, k, k_src), b = mix8(in + i + 8, src + i + 8, k, k_src);
        if constexpr (sizeof(C) == 1)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                             _mm_unpacklo_epi64(_mm256_maskz_cvtepi32_epi8(0xFF, a), _mm256_maskz_cvtepi32_epi8(0xFF, b)));
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                                _mm256_set_m128i(_mm256_cvtepi32_epi16(b), _mm256_cvtepi32_epi16(a)));
    }
    return i;
}
#endif

template <class C>
int32_t blend_none(const C *, const C *, C *, int32_t, double, double) {
    return 0;
}

// At 0, 25, 50 and 75 % the double operations are exact: k and 1 - k are
// quarters, a channel (below 2^16) times a quarter and the sum of two such
// products are multiples of 1/4 below 2^17, which a double holds exactly, so
// the truncation is the floor of the exact value, (a x o + b x s) / 4 with
// a + b = 4. Whole numbers do the same in narrow lanes.
// The weights as constants, so the baseline build needs no 32-bit multiply.
template <class C, uint32_t A>
void quarter_rows(const Frame &f, bool from_source, RowRange rows) {
    // 8-bit sums fit 16 bits (4 x 255), deep ones 32.
    using Sum = std::conditional_t<sizeof(C) == 1, uint16_t, uint32_t>;
    constexpr Sum wa = A, wb = 4 - A;
    const int32_t n = 4 * f.width;
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        C *out = reinterpret_cast<C *>(f.dst + y * f.dst_rowbytes);
        const C *src = reinterpret_cast<const C *>(f.src + y * f.src_rowbytes);
        const C *in = from_source ? src : out;
        for (int32_t i = 0; i < n; ++i) out[i] = static_cast<C>(static_cast<Sum>(wa * in[i] + wb * src[i]) >> 2);
    }
}

template <class C, uint32_t A>
SPLINTRA_AVX2 void quarter_rows_avx2(const Frame &f, bool from_source, RowRange rows) {
    quarter_rows<C, A>(f, from_source, rows);
}

template <class C, uint32_t A>
SPLINTRA_AVX512 void quarter_rows_avx512(const Frame &f, bool from_source, RowRange rows) {
    quarter_rows<C, A>(f, from_source, rows);
}

template <class C, uint32_t A>
void quarters(const Frame &f, bool from_source, Isa isa, RowRange rows) {
    if (isa == Isa::Avx512)
        quarter_rows_avx512<C, A>(f, from_source, rows);
    else if (isa == Isa::Avx2)
        quarter_rows_avx2<C, A>(f, from_source, rows);
    else
        quarter_rows<C, A>(f, from_source, rows);
}

// Where no pair of channels needs the fix-up (whole_mix.h) the blend is the
// whole-number quotient: 8-bit sums fit 16-bit lanes (100 x 255); deep ones
// are formed in floats, exactly (below 2^23), and divided by hundredths().
template <class C>
void whole_rows(const Frame &f, bool from_source, const whole::OpacityWeights w, RowRange rows) {
    const int32_t n = 4 * f.width;
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        C *out = reinterpret_cast<C *>(f.dst + y * f.dst_rowbytes);
        const C *src = reinterpret_cast<const C *>(f.src + y * f.src_rowbytes);
        const C *in = from_source ? src : out;
        if constexpr (sizeof(C) == 1) {
            const auto a = static_cast<uint16_t>(w.out), b = static_cast<uint16_t>(w.src);
            for (int32_t i = 0; i < n; ++i) out[i] = static_cast<C>(static_cast<uint16_t>(a * in[i] + b * src[i]) / 100);
        } else {
            const auto a = static_cast<float>(w.out), b = static_cast<float>(w.src);
            for (int32_t i = 0; i < n; ++i)
                out[i] = static_cast<C>(whole::hundredths(static_cast<float>(in[i]) * a + static_cast<float>(src[i]) * b));
        }
    }
}

template <class C>
SPLINTRA_AVX2 void whole_rows_avx2(const Frame &f, bool from_source, const whole::OpacityWeights w, RowRange rows) {
    whole_rows<C>(f, from_source, w, rows);
}

template <class C>
SPLINTRA_AVX512 void whole_rows_avx512(const Frame &f, bool from_source, const whole::OpacityWeights w,
                                       RowRange rows) {
    whole_rows<C>(f, from_source, w, rows);
}

template <class Pixel>
void blend(const Frame &f, int32_t opacity, bool from_source, Isa isa, RowRange rows) {
    using C = typename Depth<Pixel>::Channel;
    switch (opacity) {
        case 0:
            return quarters<C, 0>(f, from_source, isa, rows);
        case 25:
            return quarters<C, 1>(f, from_source, isa, rows);
        case 50:
            return quarters<C, 2>(f, from_source, isa, rows);
        case 75:
            return quarters<C, 3>(f, from_source, isa, rows);
        default:
            break;
    }
    const whole::OpacityWeights w(opacity);
    if (whole::opacity_quotient_exact(opacity, f.deep)) {
        if (isa == Isa::Avx512) return whole_rows_avx512<C>(f, from_source, w, rows);
        if (isa == Isa::Avx2) return whole_rows_avx2<C>(f, from_source, w, rows);
        return whole_rows<C>(f, from_source, w, rows);
    }
    const double k = w.k, k_src = w.k_src;
#if defined(__x86_64__)
    if (isa == Isa::Avx512) return blend_rows<Pixel>(f, from_source, k, k_src, rows, &blend_avx512<C>);
    if (isa == Isa::Avx2) return blend_rows<Pixel>(f, from_source, k, k_src, rows, &blend_avx2<C>);
#endif
    (void)isa;
    blend_rows<Pixel>(f, from_source, k, k_src, rows, &blend_none<C>);
}

}  // namespace

void opacity_blend(const Frame &f, int32_t opacity, Isa isa, RowRange rows) {
    if (f.deep)
        blend<PF_Pixel16>(f, opacity, false, isa, rows);
    else
        blend<PF_Pixel>(f, opacity, false, isa, rows);
}

void opacity_blend(const Frame &f, int32_t opacity, RowRange rows) { opacity_blend(f, opacity, machine_isa(), rows); }

void opacity_blend_from_source(const Frame &f, int32_t opacity, Isa isa, RowRange rows) {
    if (f.deep)
        blend<PF_Pixel16>(f, opacity, true, isa, rows);
    else
        blend<PF_Pixel>(f, opacity, true, isa, rows);
}

void opacity_blend_from_source(const Frame &f, int32_t opacity, RowRange rows) {
    opacity_blend_from_source(f, opacity, machine_isa(), rows);
}

}  // namespace splintra
