// Copies whose destination no later pass of the band reads, written past the
// cache: an ordinary store first reads the whole line from memory, which a
// streaming store of the whole line skips.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "render/copy_bytes.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace splintra {

// n bytes from src to dst. The streamed lines become visible to other
// threads in order only after finish_streaming().
inline void copy_streaming(std::byte *dst, const std::byte *src, std::size_t n) {
#if defined(__x86_64__)
    // Streaming stores take 16-byte-aligned addresses (SSE2, in every x86-64).
    const std::size_t head = std::min(n, (16 - reinterpret_cast<std::uintptr_t>(dst) % 16) % 16);
    std::memcpy(dst, src, head);
    std::size_t i = head;
    for (; i + 16 <= n; i += 16)
        _mm_stream_si128(reinterpret_cast<__m128i *>(dst + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i)));
    std::memcpy(dst + i, src + i, n - i);
#else
    copy_bytes(dst, src, n);
#endif
}

inline void finish_streaming() {
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

}  // namespace splintra
