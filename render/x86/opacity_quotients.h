// The opacity pass's 8-bit quotient run with AVX2, shared by the levels
// that have it (render/opacity_blend_loops.h says what a run does).
#pragma once

#include <cstdint>

#include "render/whole_mix.h"
#include "render/x86/target.h"

namespace splintra::avx2 {

// The 8-bit quotients of a run of sixteen channels in one register of
// 16-bit lanes: sums (at most 25500) divided by a multiply-high by
// 5243 / 2^19, which lies at most 0.006 above n / 100 there. AVX-512's level
// takes it as it stands.
[[SPLINTRA_TARGET(avx2)]] inline bool quotients_wide(const uint8_t *in, const uint8_t *src, uint8_t *out,
                                                    const whole::OpacityWeights &w) {
    const __m256i o = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)));
    const __m256i s = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src)));
    const __m256i n = _mm256_add_epi16(_mm256_mullo_epi16(o, _mm256_set1_epi16(static_cast<int16_t>(w.out))),
                                       _mm256_mullo_epi16(s, _mm256_set1_epi16(static_cast<int16_t>(w.src))));
    const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(n, _mm256_set1_epi16(5243)), 3);
    __m256i fix = _mm256_cmpeq_epi16(_mm256_mullo_epi16(q, _mm256_set1_epi16(100)), n);
    fix = _mm256_andnot_si256(_mm256_cmpeq_epi16(o, s), fix);
    if (!_mm256_testz_si256(fix, fix)) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out),
                     _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)));
    return true;
}

}  // namespace splintra::avx2
