// Loops that want AVX2 (eight 32-bit lanes, and a 32-bit multiply the x86-64
// baseline lacks) are compiled twice: as they stand for the baseline, and
// through a wrapper marked SPLINTRA_AVX2, which pulls every call inside it
// (flatten) so the whole loop is compiled for AVX2. A pass takes the Isa of
// the machine once per frame and runs one of the two; both give the same
// bytes, which the tests check by running each. "fma" is never enabled: a
// fused multiply-add would change the blends' results.
#pragma once

#if defined(SPLINTRA_FUZZ)
#include <optional>
#endif

namespace splintra {

enum class Isa { Baseline, Avx2 };

#if defined(SPLINTRA_FUZZ)
// Fuzz builds only: the render target sets a ceiling per input, so the plain
// loops are reached on a machine with AVX2 too. None: the machine's best.
inline std::optional<Isa> fuzz_isa_ceiling;
#endif

#if defined(__x86_64__)
#define SPLINTRA_AVX2 [[gnu::target("avx2"), gnu::flatten]]
inline Isa machine_isa() {
    __builtin_cpu_init();  // idempotent; needed if called before the runtime's own constructors
    const Isa isa = __builtin_cpu_supports("avx2") ? Isa::Avx2 : Isa::Baseline;
#if defined(SPLINTRA_FUZZ)
    if (fuzz_isa_ceiling && *fuzz_isa_ceiling < isa) return *fuzz_isa_ceiling;
#endif
    return isa;
}
#else
#define SPLINTRA_AVX2
inline Isa machine_isa() { return Isa::Baseline; }
#endif

}  // namespace splintra
