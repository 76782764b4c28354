// Fixed-size vectors of the compiler's vector extension, for loops whose
// vectors the compiler would not find by itself. Each operation on them is
// the scalar operation lane by lane (conversions truncate like casts), so a
// loop over lanes gives the bytes of the plain loop; the compiler lowers a
// vector to whatever registers the build has (two SSE2 halves, one AVX2
// register, part of an AVX-512 one).
#pragma once

#include <cstdint>

namespace splintra::lanes {

// The four channels of one pixel.
using Ints4 = int32_t __attribute__((vector_size(16)));
using Doubles4 = double __attribute__((vector_size(32)));

// The channels of four pixels, by channel type.
using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Words16 = uint16_t __attribute__((vector_size(32)));
using Ints16 = int32_t __attribute__((vector_size(64)));
using Doubles16 = double __attribute__((vector_size(128)));

template <class Channel>
struct Of16;
template <>
struct Of16<uint8_t> {
    using type = Bytes16;
};
template <>
struct Of16<uint16_t> {
    using type = Words16;
};

// Through 32-bit ints: converted straight, channels would go one by one.
template <class Channels>
Doubles16 to_doubles(Channels c) {
    return __builtin_convertvector(__builtin_convertvector(c, Ints16), Doubles16);
}

}  // namespace splintra::lanes
