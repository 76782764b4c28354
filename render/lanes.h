// The four channels of a pixel as one vector of the compiler's vector
// extension, for arithmetic on all four at once. Each operation works lane
// by lane as on a single channel (conversions truncate like casts), so the
// bytes are those of the per-channel code; the compiler lowers the vectors
// to whatever registers the build has. Channels move between the pixel unit
// and 32-bit lanes by byte shuffles: GCC would move them one at a time
// through general registers for a widening or narrowing conversion.
#pragma once

#include <cstdint>
#include <cstring>

namespace splintra::lanes {

using Ints4 = int32_t __attribute__((vector_size(16)));
using Floats4 = float __attribute__((vector_size(16)));
using Words4 = uint32_t __attribute__((vector_size(16)));
using Doubles4 = double __attribute__((vector_size(32)));

using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Words8 = uint16_t __attribute__((vector_size(16)));

// Unsigned channels into non-negative lanes: each byte or word with zeros above it.
inline Ints4 widen(uint32_t pixel) {
    Bytes16 b{};
    std::memcpy(&b, &pixel, sizeof pixel);
    const Bytes16 w = __builtin_shufflevector(b, Bytes16{}, 0, 16, 16, 16, 1, 16, 16, 16, 2, 16, 16, 16, 3, 16, 16, 16);
    Ints4 lanes;
    std::memcpy(&lanes, &w, sizeof lanes);
    return lanes;
}

inline Ints4 widen(uint64_t pixel) {
    Words8 b{};
    std::memcpy(&b, &pixel, sizeof pixel);
    const Words8 w = __builtin_shufflevector(b, Words8{}, 0, 8, 1, 8, 2, 8, 3, 8);
    Ints4 lanes;
    std::memcpy(&lanes, &w, sizeof lanes);
    return lanes;
}

// a x wa + b x wb for the four channels of two float pixels, in doubles,
// rounded to nearest once; a NaN comes out as the quiet NaN nan_bits.
template <class Unit>
Unit mix_floats(Unit a, double wa, Unit b, double wb, uint32_t nan_bits) {
    static_assert(sizeof(Unit) == sizeof(Floats4));
    Floats4 fa, fb;
    std::memcpy(&fa, &a, sizeof fa);
    std::memcpy(&fb, &b, sizeof fb);
    const Floats4 mixed = __builtin_convertvector(
        __builtin_convertvector(fa, Doubles4) * wa + __builtin_convertvector(fb, Doubles4) * wb, Floats4);
    Words4 bits;
    std::memcpy(&bits, &mixed, sizeof bits);
    const Words4 nan = reinterpret_cast<Words4>(mixed != mixed);
    bits = (bits & ~nan) | (nan_bits & nan);
    Unit pixel;
    std::memcpy(&pixel, &bits, sizeof pixel);
    return pixel;
}

// The low byte or word of each lane, as a cast to the channel type keeps it.
template <class Unit>
Unit narrow(Ints4 lanes) {
    Unit pixel;
    if constexpr (sizeof(Unit) == 4) {
        Bytes16 b;
        std::memcpy(&b, &lanes, sizeof b);
        const Bytes16 n = __builtin_shufflevector(b, b, 0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        std::memcpy(&pixel, &n, sizeof pixel);
    } else {
        Words8 w;
        std::memcpy(&w, &lanes, sizeof w);
        const Words8 n = __builtin_shufflevector(w, w, 0, 2, 4, 6, 0, 0, 0, 0);
        std::memcpy(&pixel, &n, sizeof pixel);
    }
    return pixel;
}

}  // namespace splintra::lanes
