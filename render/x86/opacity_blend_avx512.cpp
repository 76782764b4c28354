#include "render/kernels.h"
#include "render/opacity_blend_loops.h"
#include "render/x86/avx512.h"
#include "render/x86/opacity_quotients.h"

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

// As in AVX2's level: its 8-bit run as it stands, and sixteen deep sums in
// one register of floats, with mask registers.
using avx2::quotients_wide;

[[SPLINTRA_TARGET(avx512)]] bool quotients_wide(const uint16_t *in, const uint16_t *src, uint16_t *out,
                                               const whole::OpacityWeights &w) {
    // The masked forms with every lane selected, as in avx512.h.
    const __m512i o = _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in)));
    const __m512i s = _mm512_maskz_cvtepu16_epi32(0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src)));
    const __m512 n =
        _mm512_add_ps(_mm512_mul_ps(_mm512_maskz_cvtepi32_ps(0xFFFF, o), _mm512_set1_ps(static_cast<float>(w.out))),
                      _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(0xFFFF, s), _mm512_set1_ps(static_cast<float>(w.src))));
    const __m512i q = _mm512_maskz_cvttps_epi32(0xFFFF, _mm512_mul_ps(n, _mm512_set1_ps(whole::kHundredth)));
    __mmask16 fix =
        _mm512_cmp_ps_mask(_mm512_mul_ps(_mm512_maskz_cvtepi32_ps(0xFFFF, q), _mm512_set1_ps(100.0f)), n, _CMP_EQ_OQ);
    fix &= static_cast<__mmask16>(~_mm512_cmpeq_epi32_mask(o, s));
    if (fix != 0) return false;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm512_maskz_cvtepi32_epi16(0xFFFF, q));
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

template <class Pixel>
[[SPLINTRA_TARGET(avx512), gnu::flatten]] void blend_rows_avx512(const Frame &f, const BlendSteps &b, RowRange rows) {
    loops::blend<Pixel, Lanes>(f, b, rows);
}

}  // namespace

const ByDepth<BlendFn> kernels::blend_avx512 = every_pixel([]<class P> { return &blend_rows_avx512<P>; });

}  // namespace splintra
