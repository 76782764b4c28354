// Loops that want AVX2 (eight 32-bit lanes, and a 32-bit multiply the x86-64
// baseline lacks) are compiled twice: as they stand for the baseline, and
// through a wrapper marked SPLINTRA_AVX2, which pulls every call inside it
// (flatten) so the whole loop is compiled for AVX2. The few that gain more
// from AVX-512 have a third build, SPLINTRA_AVX512; a pass without one runs
// its AVX2 build there. A pass takes the Isa of the machine once per frame
// and runs one build; all give the same bytes, which the tests check by
// running each. Contraction is off for every build (-ffp-contract=off), so
// no fused multiply-add changes the blends' results even where the
// instruction set has one.
#pragma once

#if defined(SPLINTRA_FUZZ)
#include <optional>
#endif

namespace splintra {

enum class Isa { Baseline, Avx2, Avx512 };

#if defined(SPLINTRA_FUZZ)
// Fuzz builds only: the render target sets a ceiling per input, so the plain
// loops are reached on a machine with AVX2 too. None: the machine's best.
inline std::optional<Isa> fuzz_isa_ceiling;
#endif

#if defined(__x86_64__)
#define SPLINTRA_AVX2 [[gnu::target("avx2"), gnu::flatten]]
// 512-bit registers are asked for: by default the compiler keeps to 256 bits.
// clang takes no vector width in the attribute (its builds here are the fuzz
// targets, where speed does not matter); the bytes are the same either way.
#if defined(__clang__)
#define SPLINTRA_AVX512 [[gnu::target("avx512f,avx512bw,avx512vl,avx512dq"), gnu::flatten]]
#else
#define SPLINTRA_AVX512 \
    [[gnu::target("avx512f,avx512bw,avx512vl,avx512dq,prefer-vector-width=512"), gnu::flatten]]
#endif
inline Isa machine_isa() {
    __builtin_cpu_init();  // idempotent; needed if called before the runtime's own constructors
    Isa isa = Isa::Baseline;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq"))
        isa = Isa::Avx512;
    else if (__builtin_cpu_supports("avx2"))
        isa = Isa::Avx2;
#if defined(SPLINTRA_FUZZ)
    if (fuzz_isa_ceiling && *fuzz_isa_ceiling < isa) return *fuzz_isa_ceiling;
#endif
    return isa;
}
#else
#define SPLINTRA_AVX2
#define SPLINTRA_AVX512
inline Isa machine_isa() { return Isa::Baseline; }
#endif

}  // namespace splintra
