#include "render/kernels.h"
#include "render/opacity_blend_loops.h"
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

// The quarters' whole-number loops gain from the wider lanes as they stand.
template <class Pixel>
[[SPLINTRA_TARGET(avx2), gnu::flatten]] void blend_rows_avx2(const Frame &f, const BlendSteps &b, RowRange rows) {
    if constexpr (kFloat<Pixel>)
        loops::blend_float(f, b, rows);
    else
        loops::blend<Pixel, &blend_wide<typename Depth<Pixel>::Channel>>(f, b, rows);
}

}  // namespace

template <class Pixel>
void kernels::blend_avx2(const Frame &f, const BlendSteps &b, RowRange rows) {
    blend_rows_avx2<Pixel>(f, b, rows);
}
template void kernels::blend_avx2<PF_Pixel>(const Frame &, const BlendSteps &, RowRange);
template void kernels::blend_avx2<PF_Pixel16>(const Frame &, const BlendSteps &, RowRange);
template void kernels::blend_avx2<PF_PixelFloat>(const Frame &, const BlendSteps &, RowRange);

}  // namespace splintra
