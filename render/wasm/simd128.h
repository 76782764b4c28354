// Helpers for the kernels written for WebAssembly's 128-bit SIMD. The files
// of this folder are compiled for WebAssembly only (web/CMakeLists.txt);
// elsewhere the kernel table never names them.
#pragma once

#if !defined(__wasm_simd128__)
#error "render/wasm/ holds the WebAssembly SIMD kernels only"
#endif

#include <wasm_simd128.h>

#include <array>
#include <cstdint>

#include "render/frame.h"

namespace splintra::simd128 {

// The byte of a 4-byte pixel, or the word of an 8-byte one, where a channel
// lies in memory (WebAssembly is little-endian), read from the pixel type
// so the kernels follow its layout.
template <class Pixel>
constexpr int place_of(ChannelOf<Pixel> channel) {
    return channel_shift<Pixel>(channel) / (8 * static_cast<int>(sizeof(typename Depth<Pixel>::Channel)));
}

// The lanes of a pixel register (four 8-bit or two deep pixels) that hold
// alpha, all ones: the kernels work on every lane and put alpha back from
// the pixels read.
template <class Pixel>
v128_t alpha_lanes() {
    constexpr int alpha = place_of<Pixel>(&Pixel::alpha);
    if constexpr (sizeof(Pixel) == 4) {
        constexpr uint32_t a = 0xFFu << (8 * alpha);
        return wasm_u32x4_splat(a);
    } else {
        constexpr uint64_t a = uint64_t{0xFFFF} << (16 * alpha);
        return wasm_u64x2_splat(a);
    }
}

// Bytes of a and b (0-15 from a, 16-31 from b) by an index table made at
// compile time, which the instruction needs as constants.
using Bytes = std::array<uint8_t, 16>;
template <Bytes I>
v128_t shuffle(v128_t a, v128_t b) {
    return wasm_i8x16_shuffle(a, b, I[0], I[1], I[2], I[3], I[4], I[5], I[6], I[7], I[8], I[9], I[10], I[11], I[12],
                              I[13], I[14], I[15]);
}

// The same for words (0-7 from a, 8-15 from b), as byte pairs.
using Words = std::array<uint8_t, 8>;
template <Words W>
v128_t shuffle_words(v128_t a, v128_t b) {
    constexpr Bytes I = [] {
        Bytes bytes{};
        for (int k = 0; k < 16; ++k) bytes[k] = static_cast<uint8_t>(2 * W[k / 2] + k % 2);
        return bytes;
    }();
    return shuffle<I>(a, b);
}

}  // namespace splintra::simd128
