// The attribute that compiles a function for a level, spelt once per level:
// [[SPLINTRA_TARGET(avx2)]] on the intrinsics helpers, and with gnu::flatten
// on each level's kernels (see render/kernels.h). The files of this
// folder are compiled on x86-64 only; other processors run the plain loops.
#pragma once

#if !defined(__x86_64__)
#error "render/x86/ holds the x86-64 kernels only"
#endif

#include <immintrin.h>

#define SPLINTRA_TARGET_avx2 "avx2"
// 512-bit registers are asked for: by default the compiler keeps to 256 bits.
// clang takes no vector width in the attribute (its builds here are the fuzz
// targets, where speed does not matter); the bytes are the same either way.
#if defined(__clang__)
#define SPLINTRA_TARGET_avx512 "avx512f,avx512bw,avx512vl,avx512dq"
#else
#define SPLINTRA_TARGET_avx512 "avx512f,avx512bw,avx512vl,avx512dq,prefer-vector-width=512"
#endif
#define SPLINTRA_TARGET(level) gnu::target(SPLINTRA_TARGET_##level)
