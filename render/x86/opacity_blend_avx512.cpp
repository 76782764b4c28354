#include "render/kernels.h"
#include "render/opacity_blend_loops.h"
#include "render/x86/avx512.h"

namespace splintra {

namespace {

using avx512::to_doubles;
using avx512::truncated;
using loops::load64;

// As in AVX2's level (opacity_blend_avx2.cpp), eight channels to a register.

// Eight channels to eight doubles.
template <class C>
[[SPLINTRA_TARGET(avx512)]] __m512d widen8(const C *p) {
    if constexpr (sizeof(C) == 1)
        return to_doubles(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<int64_t>(load64(p)))));
    else
        return to_doubles(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))));
}

template <class C>
[[SPLINTRA_TARGET(avx512)]] __m256i mix8(const C *in, const C *src, __m512d k, __m512d k_src) {
    return truncated(_mm512_add_pd(_mm512_mul_pd(widen8(in), k), _mm512_mul_pd(widen8(src), k_src)));
}

// Sixteen channels a step, narrowed by truncation, which keeps the low byte
// or word as the plain loop's cast does.
template <class C>
[[SPLINTRA_TARGET(avx512)]] int32_t blend_wide(const C *in, const C *src, C *out, int32_t n, double k_, double k_src_) {
    const __m512d k = _mm512_set1_pd(k_), k_src = _mm512_set1_pd(k_src_);
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = mix8(in + i, src + i, k, k_src), b = mix8(in + i + 8, src + i + 8, k, k_src);
        if constexpr (sizeof(C) == 1)
            _mm_storeu_si128(
                reinterpret_cast<__m128i *>(out + i),
                _mm_unpacklo_epi64(_mm256_maskz_cvtepi32_epi8(0xFF, a), _mm256_maskz_cvtepi32_epi8(0xFF, b)));
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                                _mm256_set_m128i(_mm256_cvtepi32_epi16(b), _mm256_cvtepi32_epi16(a)));
    }
    return i;
}

template <class Pixel>
[[SPLINTRA_TARGET(avx512), gnu::flatten]] void blend_rows_avx512(const Frame &f, const BlendSteps &b, RowRange rows) {
    if constexpr (kFloat<Pixel>)
        loops::blend_float(f, b, rows);
    else
        loops::blend<Pixel, &blend_wide<typename Depth<Pixel>::Channel>>(f, b, rows);
}

}  // namespace

template <class Pixel>
void kernels::blend_avx512(const Frame &f, const BlendSteps &b, RowRange rows) {
    blend_rows_avx512<Pixel>(f, b, rows);
}
template void kernels::blend_avx512<PF_Pixel>(const Frame &, const BlendSteps &, RowRange);
template void kernels::blend_avx512<PF_Pixel16>(const Frame &, const BlendSteps &, RowRange);
template void kernels::blend_avx512<PF_PixelFloat>(const Frame &, const BlendSteps &, RowRange);

}  // namespace splintra
