// Stateless randomness: every draw is a pure function of the frame seed and a
// position, so any part of a frame renders alike alone. All arithmetic is
// unsigned 32-bit, wrapping modulo 2^32.
#pragma once

#include <cstdint>

namespace splintra::rng {

// The generator's step.
constexpr uint32_t lcg_step(uint32_t x) { return x * 1664525u + 1013904223u; }

}  // namespace splintra::rng
