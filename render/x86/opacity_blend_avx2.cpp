#include "render/kernels.h"
#include "render/opacity_blend_loops.h"
#include "render/x86/opacity_quotients.h"
#include "render/x86/target.h"

namespace splintra {

namespace {

using loops::load32;
using loops::load64;

// The vector levels do each channel's operations as the plain loop does, one
// double lane per channel: a multiply each side, one add, a truncating
// conversion (channels, and so the results, lie well inside int32). What they
// save is the compiler's way of widening: it widens bytes to words to
// doublewords by shuffles, where one zero-extending load takes a channel
// straight into its 32-bit lane.

// Four channels to four doubles.
template <class C>
[[SPLINTRA_TARGET(avx2)]] __m256d widen4(const C *p) {
    if constexpr (sizeof(C) == 1)
        return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(load32(p)))));
    else
        return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_cvtsi64_si128(static_cast<int64_t>(load64(p)))));
}

[[SPLINTRA_TARGET(avx2)]] __m128i mix4(__m256d o, __m256d s, __m256d k, __m256d k_src) {
    return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(o, k), _mm256_mul_pd(s, k_src)));
}

template <class C>
[[SPLINTRA_TARGET(avx2)]] __m128i mix4(const C *in, const C *src, __m256d k, __m256d k_src) {
    return mix4(widen4(in), widen4(src), k, k_src);
}

// Sixteen 8-bit or eight deep channels a step. The results are in range, so
// the saturating packs narrow them exactly.
template <class C>
[[SPLINTRA_TARGET(avx2)]] int32_t blend_wide(const C *in, const C *src, C *out, int32_t n, double k_, double k_src_) {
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

// The deep quotients of a run of sixteen channels (opacity_blend_loops.h),
// eight lanes to a register, in floats as hundredths() does; the 8-bit ones
// are in render/x86/opacity_quotients.h.
using avx2::quotients_wide;

[[SPLINTRA_TARGET(avx2)]] bool quotients_wide(const uint16_t *in, const uint16_t *src, uint16_t *out,
                                             const whole::OpacityWeights &w) {
    const __m256 a = _mm256_set1_ps(static_cast<float>(w.out)), b = _mm256_set1_ps(static_cast<float>(w.src));
    __m256i q[2], fix = _mm256_setzero_si256();
    for (int h = 0; h < 2; ++h) {
        const __m256i o = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 8 * h)));
        const __m256i s = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 8 * h)));
        const __m256 n = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(o), a), _mm256_mul_ps(_mm256_cvtepi32_ps(s), b));
        q[h] = _mm256_cvttps_epi32(_mm256_mul_ps(n, _mm256_set1_ps(whole::kHundredth)));
        __m256i f = _mm256_castps_si256(
            _mm256_cmp_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(q[h]), _mm256_set1_ps(100.0f)), n, _CMP_EQ_OQ));
        f = _mm256_andnot_si256(_mm256_cmpeq_epi32(o, s), f);
        fix = _mm256_or_si256(fix, f);
    }
    if (!_mm256_testz_si256(fix, fix)) return false;
    // The pack interleaves the halves' 128-bit lanes; the permute puts them back in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                        _mm256_permute4x64_epi64(_mm256_packus_epi32(q[0], q[1]), 0xD8));
    return true;
}

// This level's runs of the blend.
struct Lanes {
    template <class C>
    static constexpr auto wide = &blend_wide<C>;
    template <class C>
    static constexpr auto quotients = static_cast<bool (*)(const C *, const C *, C *, const whole::OpacityWeights &)>(
        &quotients_wide);
};

// The quarters' whole-number loops gain from the wider lanes as they stand.
template <class Pixel>
[[SPLINTRA_TARGET(avx2), gnu::flatten]] void blend_rows_avx2(const Frame &f, const BlendSteps &b, RowRange rows) {
    loops::blend<Pixel, Lanes>(f, b, rows);
}

}  // namespace

const ByDepth<BlendFn> kernels::blend_avx2 = every_pixel([]<class P> { return &blend_rows_avx2<P>; });

}  // namespace splintra
