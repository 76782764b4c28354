// The instruction-set levels the pass kernels are built for, and which one
// a render runs. Loops that gain from wider vectors are compiled once as
// they stand, for the x86-64 baseline (SSE2), and again in the level files
// of render/x86/ through a wrapper marked with the level's attribute and
// gnu::flatten, which pulls every call inside it so the whole loop is
// compiled for that level. render/kernels.cpp fills the table of kernels a
// frame runs; all levels give the same bytes, which the fast-path tests
// check by running each. Contraction is off for every build
// (-ffp-contract=off), so no fused multiply-add changes a blend's result even
// where the level has one. The WebAssembly build has levels of its own: the
// plain loops (which its compiler widens to 128-bit SIMD as it can) and
// simd128, kernels written for that SIMD in render/wasm/.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace splintra {

#if defined(__wasm_simd128__)
enum class Isa { Baseline, Simd128 };
#else
enum class Isa { Baseline, Avx2, Avx512 };
#endif

#if defined(SPLINTRA_FUZZ)
// Fuzz builds only: the render target sets a ceiling per input, so the plain
// loops are reached on a machine with AVX2 too. None: the machine's best.
inline std::optional<Isa> fuzz_isa_ceiling;
#endif

// The names SPLINTRA_ISA takes, also those of the benchmark's rows.
#if defined(__wasm_simd128__)
constexpr const char *kIsaNames[] = {"baseline", "simd128"};
constexpr const char *kIsaList = "baseline, simd128";
#else
constexpr const char *kIsaNames[] = {"baseline", "avx2", "avx512"};
constexpr const char *kIsaList = "baseline, avx2, avx512";
#endif
inline const char *isa_name(Isa isa) { return kIsaNames[static_cast<int>(isa)]; }
inline std::optional<Isa> isa_named(std::string_view name) {
    int level = 0;
    for (const char *known : kIsaNames) {
        if (name == known) return static_cast<Isa>(level);
        ++level;
    }
    return std::nullopt;
}

// The best level this processor runs; the baseline on other processors. A
// WebAssembly engine without 128-bit SIMD refuses the whole module, so one
// that runs it runs simd128.
inline Isa machine_isa() {
#if defined(__wasm_simd128__)
    return Isa::Simd128;
#elif defined(__x86_64__)
    __builtin_cpu_init();  // idempotent; needed if called before the runtime's own constructors
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq"))
        return Isa::Avx512;
    if (__builtin_cpu_supports("avx2")) return Isa::Avx2;
#endif
    return Isa::Baseline;
}

// How the setting SPLINTRA_ISA (null when unset) caps machine. A setting the
// render cannot follow (an unknown word, a level the machine lacks) leaves it
// at the machine's level.
inline Isa isa_capped(const char *setting, Isa machine) noexcept {
    const std::optional<Isa> named = setting != nullptr ? isa_named(setting) : std::nullopt;
    return named && *named < machine ? *named : machine;
}

// Why the render cannot follow setting on machine; empty when it can (unset,
// empty, or a level the machine has).
inline std::string isa_problem(const char *setting, Isa machine) {
    if (setting == nullptr || *setting == '\0') return {};
    const std::string head = std::string("SPLINTRA_ISA=") + setting + ": ";
    const std::optional<Isa> named = isa_named(setting);
    if (!named) return head + "not one of " + kIsaList;
    if (*named > machine) return head + "this processor runs at most " + isa_name(machine);
    return {};
}

inline const char *isa_setting() { return std::getenv("SPLINTRA_ISA"); }

// The level a render runs, read when each render starts. The plug-in never
// prints; the programs that start renders for a person (the benchmark, the
// tests) refuse a setting with a problem: isa_setting_problem() is its line.
inline Isa render_isa() noexcept {
    Isa isa = isa_capped(isa_setting(), machine_isa());
#if defined(SPLINTRA_FUZZ)
    if (fuzz_isa_ceiling && *fuzz_isa_ceiling < isa) isa = *fuzz_isa_ceiling;
#endif
    return isa;
}

inline std::string isa_setting_problem() { return isa_problem(isa_setting(), machine_isa()); }

}  // namespace splintra
