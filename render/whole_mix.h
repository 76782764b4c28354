// Whole-number forms of the truncated double mixes the passes compute, each
// equal to its double expression for every input the pass can see.
//
// A mix of two channels (below 2^16) in doubles lies within about 2^-35 of
// the exact fraction N / D of its weights' whole-number form, far closer than
// the 1 / D that separates such a fraction from the next whole number; so its
// truncation is the whole-number quotient N / D, except where D divides N.
// There the exact value is whole and the doubles' rounding can land on it or
// just below it, which truncates one lower (3 at 30 % is 2.9999999999999996,
// stored as 2). Only those places take the double expression; where both
// weights are dyadic the doubles are exact and none does.
#pragma once

#include <bit>
#include <cstdint>

namespace splintra::whole {

// The opacity pass: o x k + s x (1 - k) with k = percent / 100, so
// N = o x percent + s x (100 - percent) and D = 100. k and 1 - k are formed
// as the pass forms them; the bits of 1 - k matter.
struct OpacityWeights {
    explicit constexpr OpacityWeights(int32_t percent)
        : out(static_cast<uint32_t>(percent)), src(static_cast<uint32_t>(100 - percent)), k(percent / 100.0),
          k_src(1.0 - k) {}
    uint32_t out, src;  // whole-number weights, summing to 100
    double k, k_src;
    // At 0, 25, 50, 75 and 100 % k and 1 - k are quarters: exact products
    // and sums.
    constexpr bool dyadic() const { return out % 25 == 0; }
};

template <class C>
constexpr C opacity_double(C o, C s, const OpacityWeights &w) {
    return static_cast<C>(static_cast<int32_t>(static_cast<double>(o) * w.k + static_cast<double>(s) * w.k_src));
}

constexpr uint32_t opacity_sum(uint32_t o, uint32_t s, const OpacityWeights &w) { return o * w.out + s * w.src; }

// n / 100 for whole n from 0 to 2^23 as one float multiply, for vector units,
// which have no division and, before AVX2, no 32-bit multiply: from the
// float just above 1 / 100 the product stays at or above the exact n / 100
// and less than 1 / 100 past it, so it truncates to the quotient (the tests
// try every n).
inline constexpr float kHundredth = 0x1.47ae16p-7f;  // 0.01f is 0x1.47ae14p-7, just below 1 / 100
constexpr uint32_t hundredths(float n) { return static_cast<uint32_t>(static_cast<int32_t>(n * kHundredth)); }

// The percentages at which the quotient alone is the blend for every pair of
// the depth's channels (8-bit, or every 16-bit word): the dyadic ones, and
// those where the roundings of k, 1 - k and the products never land below a
// whole sum. Found by trying every pair whose sum is a multiple of 100; the
// tests try them again.
constexpr bool opacity_quotient_exact(int32_t percent, bool deep) {
    switch (percent) {
        case 0: case 8: case 10: case 11: case 19: case 20: case 22: case 23: case 25:
        case 44: case 45: case 46: case 50: case 75: case 100:
            return true;
        case 9: case 18: case 37: case 63:
            return !deep;
        default:
            return false;
    }
}

// The percentages at which a channel blended with an equal one keeps its
// value in doubles, for every channel of either depth (equal channels sum to
// 100 x o, so they are fix-up candidates wherever they occur): from 35 %
// up, k and 1 - k sum to 1 exactly and their products' roundings never take
// the sum below o; below, some percentages do. Found by trying every 16-bit
// word; the tests try them again.
constexpr bool opacity_equal_exact(int32_t percent) {
    return !((percent >= 1 && percent <= 7) || (percent >= 15 && percent <= 17) || (percent >= 29 && percent <= 34));
}

template <class C>
constexpr C opacity_mix(C o, C s, const OpacityWeights &w) {
    const uint32_t n = opacity_sum(o, s, w);
    if (n % 100 != 0 || w.dyadic()) return static_cast<C>(n / 100);
    return opacity_double(o, s, w);
}

// The block pass's edge fade: s x u + o x v with v = e / f and u = 1 - v, so
// N = s x (f - e) + o x e and D = f, for edge distances 0 <= e <= f (e = f
// is a pixel that does not fade: o exactly) and widths f below 2^15.
template <class C>
constexpr C fade_double(C o, C s, int32_t e, int32_t f) {
    const double v = static_cast<double>(e) / static_cast<double>(f), u = 1.0 - v;
    return static_cast<C>(static_cast<int32_t>(s * u + o * v));
}

constexpr uint32_t fade_sum(uint32_t o, uint32_t s, int32_t e, int32_t f) {
    return s * static_cast<uint32_t>(f - e) + o * static_cast<uint32_t>(e);
}

// A width that is a power of two makes v and u dyadic: exact doubles.
constexpr bool fade_dyadic(int32_t f) { return std::has_single_bit(static_cast<uint32_t>(f)); }

template <class C>
constexpr C fade_mix(C o, C s, int32_t e, int32_t f) {
    const uint32_t n = fade_sum(o, s, e, f), d = static_cast<uint32_t>(f);
    if (n % d != 0 || fade_dyadic(f)) return static_cast<C>(n / d);
    return fade_double(o, s, e, f);
}

// The grain offset amount x noise / 100, truncated toward zero, for amounts
// 1 to 100 and noise in [-16383, 16384] (both depths' draws), as one single
// float multiply: the amount's hundredth is rounded once, from kHundredth,
// and the product truncated. The plain double product
// noise x (amount / 100.0) misses at multiples of 100 as the mixes above do;
// this one misses nowhere in that range, which the tests check for every
// amount and noise value.
class GrainScale {
public:
    explicit constexpr GrainScale(int32_t amount) : scale_(static_cast<float>(amount) * kHundredth) {}
    constexpr int32_t operator()(int32_t noise) const {
        return static_cast<int32_t>(static_cast<float>(noise) * scale_);
    }

private:
    float scale_;
};

// The same truncated division for 8-bit draws (|amount x noise| at most
// 12800) as vector units with 16-bit lanes do it: a multiply-high by 5243 /
// 2^19, just above 1 / 100 (an arithmetic shift, so it rounds toward minus
// infinity), and one added back for a negative product, which turns that
// into truncation toward zero. The tests try every amount and draw.
constexpr int32_t grain_hundredths16(int32_t product) { return ((product * 5243) >> 19) + (product < 0 ? 1 : 0); }

}  // namespace splintra::whole
