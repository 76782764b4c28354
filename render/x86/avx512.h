// Helpers for hand-written AVX-512 kernels.
#pragma once

#include "render/x86/target.h"

namespace splintra::avx512 {

// The 512-bit forms with every lane selected and a zero source for the
// unselected: the same instructions as the plain intrinsics, whose undefined
// source GCC 12 takes for an uninitialised read.
[[SPLINTRA_TARGET(avx512)]] inline __m512d to_doubles(__m256i v) {
    return _mm512_mask_cvtepi32_pd(_mm512_setzero_pd(), 0xFF, v);
}
[[SPLINTRA_TARGET(avx512)]] inline __m256i truncated(__m512d v) {
    return _mm512_mask_cvttpd_epi32(_mm256_setzero_si256(), 0xFF, v);
}

}  // namespace splintra::avx512
