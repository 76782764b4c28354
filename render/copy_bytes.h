// Copies of whole rows. WebAssembly engines may run memory.copy, which a
// memcpy compiles to there, far slower than the same copy in registers
// (Chromium: a 1080p 8-bit frame's 2.5 ms against 0.4 under Node), so the
// WebAssembly build copies rows in 128-bit loads and stores of its own.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace splintra {

// n bytes from src to dst, which do not overlap.
inline void copy_bytes(void *dst, const void *src, std::size_t n) {
#if defined(__wasm_simd128__)
    auto *d = static_cast<std::byte *>(dst);
    const auto *s = static_cast<const std::byte *>(src);
    if (n < 16) {
        for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
        return;
    }
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const v128_t a = wasm_v128_load(s + i), b = wasm_v128_load(s + i + 16), c = wasm_v128_load(s + i + 32),
                     e = wasm_v128_load(s + i + 48);
        wasm_v128_store(d + i, a);
        wasm_v128_store(d + i + 16, b);
        wasm_v128_store(d + i + 32, c);
        wasm_v128_store(d + i + 48, e);
    }
    for (; i + 16 <= n; i += 16) wasm_v128_store(d + i, wasm_v128_load(s + i));
    // The last register ends at the end, over bytes already copied with the same values.
    if (i < n) wasm_v128_store(d + n - 16, wasm_v128_load(s + n - 16));
#else
    std::memcpy(dst, src, n);
#endif
}

}  // namespace splintra
