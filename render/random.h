// Stateless random primitives: every draw is a pure function of the frame
// seed and a position, so any part of a frame renders alike alone.
#pragma once

#include <cstdint>

namespace splintra {

// One linear congruential step, modulo 2^32.
constexpr uint32_t lcg_step(uint32_t x) { return x * 1664525u + 1013904223u; }

}  // namespace splintra
