// The remainder by a divisor fixed for a frame, without a division: a 64-bit
// reciprocal rounded up, times the dividend, keeps the fraction of a / d in
// its low 64 bits, and that fraction times d has a mod d as its integer part.
// Exact for every 32-bit a and every d >= 1 (d = 1 wraps the reciprocal to 0,
// which gives 0, as it should).
#pragma once

#include <cstdint>

namespace splintra {

class Divisor {
public:
    constexpr Divisor() : Divisor(1) {}
    explicit constexpr Divisor(uint32_t d) : reciprocal_(~uint64_t{0} / d + 1), d_(d) {}

    constexpr uint32_t remainder(uint32_t a) const {
        const uint64_t fraction = reciprocal_ * a;
        // The top 64 bits of the 96-bit product fraction x d, in 64-bit steps.
        const uint64_t high = (fraction >> 32) * d_, low = (fraction & 0xFFFFFFFFu) * d_;
        return static_cast<uint32_t>((high + (low >> 32)) >> 32);
    }

private:
    uint64_t reciprocal_;
    uint32_t d_;
};

}  // namespace splintra
