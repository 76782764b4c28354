#include "host/pixels.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/scale.h"

namespace splintra::host {

static_assert(sizeof(PF_Pixel) == 4 && sizeof(PF_Pixel16) == 8);
static_assert(std::endian::native == std::endian::little, "the words below hold R in their low bits");

// Plain loops over whole words, which the compiler turns into vector
// shifts and masks at the baseline instruction set; each is one read and
// one write of the row, the memory's speed rather than the arithmetic's.

// RGBA read as a little-endian word, turned by one channel, is ARGB.
template <int Left>
void turn_words(const uint8_t *src, uint8_t *dst, int32_t n) {
    for (int32_t x = 0; x < n; ++x) {
        uint32_t v;
        std::memcpy(&v, src + 4 * x, 4);
        v = std::rotl(v, Left);
        std::memcpy(dst + 4 * x, &v, 4);
    }
}

void rgba8_to_world(const uint8_t *src, PF_Pixel *dst, int32_t n) {
    turn_words<8>(src, reinterpret_cast<uint8_t *>(dst), n);
}
void world_to_rgba8(const PF_Pixel *src, uint8_t *dst, int32_t n) {
    turn_words<-8>(reinterpret_cast<const uint8_t *>(src), dst, n);
}

// host::rescale between 65535 and 32768 in whole-number forms the vector
// units have: 65535 -> 32768 rounds v * 32768 / 65535 to nearest, which is
// (v + 1) / 2 for every v (the fraction v / 131070 never reaches a half);
// 32768 -> 65535 is 2v for v up to 16384 and 2v - 1 above (the +1/2 and
// the -2v / 65536 of 2v * 65535 / 65536 meeting), saturating at 32768.
// The table test holds them to rescale over every value.
constexpr uint16_t sample_to_deep(uint32_t v) { return static_cast<uint16_t>((v + 1) >> 1); }
constexpr uint16_t deep_to_sample(uint32_t v) {
    v = std::min(v, kMaxDeep);
    return static_cast<uint16_t>(2 * v - (v > kMaxDeep / 2 ? 1 : 0));
}
static_assert(sample_to_deep(kMax16) == kMaxDeep && deep_to_sample(kMaxDeep) == kMax16);

void rgba16_to_world(const uint16_t *src, PF_Pixel16 *dst, int32_t n) {
    auto *out = reinterpret_cast<uint16_t *>(dst);
    for (int32_t x = 0; x < 4 * n; x += 4) {
        out[x + 0] = sample_to_deep(src[x + 3]);
        out[x + 1] = sample_to_deep(src[x + 0]);
        out[x + 2] = sample_to_deep(src[x + 1]);
        out[x + 3] = sample_to_deep(src[x + 2]);
    }
}

// RGBA to alpha first and back, each channel's bits as they are.
void rgbaf_to_world(const float *src, PF_PixelFloat *dst, int32_t n) {
    for (int32_t x = 0; x < n; ++x, src += 4) dst[x] = {src[3], src[0], src[1], src[2]};
}

void world_to_rgbaf(const PF_PixelFloat *src, float *dst, int32_t n) {
    for (int32_t x = 0; x < n; ++x, dst += 4) {
        dst[0] = src[x].red;
        dst[1] = src[x].green;
        dst[2] = src[x].blue;
        dst[3] = src[x].alpha;
    }
}

namespace {

void world_to_rgba16_plain(const PF_Pixel16 *src, uint16_t *dst, int32_t n) {
    const auto *in = reinterpret_cast<const uint16_t *>(src);
    for (int32_t x = 0; x < 4 * n; x += 4) {
        dst[x + 0] = deep_to_sample(in[x + 1]);
        dst[x + 1] = deep_to_sample(in[x + 2]);
        dst[x + 2] = deep_to_sample(in[x + 3]);
        dst[x + 3] = deep_to_sample(in[x + 0]);
    }
}

template <class From, class To, void (*Row)(const From *, To *, int32_t)>
void bytes_row(const std::byte *src, std::byte *dst, int32_t n) {
    Row(reinterpret_cast<const From *>(src), reinterpret_cast<To *>(dst), n);
}

// Each depth's turn of 16 bytes (4, 2 or 1 pixels) in one vector, giving
// the plain loops' values; those do the pixels before dst's first 16-byte
// boundary (when streamed) and after the last whole vector.
#if defined(__SSE2__)
__m128i rgba8_in(__m128i v) { return _mm_or_si128(_mm_slli_epi32(v, 8), _mm_srli_epi32(v, 24)); }

// (v + 1) >> 1 in 17 bits, then A R G B from R G B A.
__m128i rgba16_in(__m128i v) {
    v = _mm_avg_epu16(v, _mm_setzero_si128());
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 1, 0, 3)), _MM_SHUFFLE(2, 1, 0, 3));
}

// deep_to_sample: 2v saturates to 65535 at the ceiling and above; the
// signed comparison picks 16385..32767, which lose one.
__m128i rgba16_out(__m128i v) {
    const __m128i t = _mm_sub_epi16(v, _mm_subs_epu16(v, _mm_set1_epi16(static_cast<short>(kMaxDeep))));
    v = _mm_add_epi16(_mm_adds_epu16(t, t), _mm_cmpgt_epi16(t, _mm_set1_epi16(kMaxDeep / 2)));
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 3, 2, 1)), _MM_SHUFFLE(0, 3, 2, 1));
}

// Whole words moved: the bits stay as they are.
__m128i rgbaf_in(__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 1, 0, 3)); }

// A whole frame is far larger than the caches, and a world's row written
// here is next read by the render after the rest of the frame: stores that
// go straight to memory save the read of every line they fill (8-bit frames
// through the frei0r filter 10-15 % faster on one thread and on eight,
// measured on a busy machine). Not for the host's output, which the host
// reads next and which may be turned in place: there they measured no gain
// (nor for the OpenFX output image: 8-bit and float slower).
template <int Bytes, void (*Plain)(const std::byte *, std::byte *, int32_t), __m128i (*Turn)(__m128i), bool Stream>
void turn_rows(const std::byte *src, std::byte *dst, int32_t n) {
    int32_t x = 0;
    if constexpr (Stream)
        for (; x < n && reinterpret_cast<std::uintptr_t>(dst + Bytes * x) % 16 != 0; ++x)
            Plain(src + Bytes * x, dst + Bytes * x, 1);
    for (; x + 16 / Bytes <= n; x += 16 / Bytes) {
        const __m128i v = Turn(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + Bytes * x)));
        if constexpr (Stream)
            _mm_stream_si128(reinterpret_cast<__m128i *>(dst + Bytes * x), v);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + Bytes * x), v);
    }
    Plain(src + Bytes * x, dst + Bytes * x, n - x);
}

constexpr auto rgba8_to_world_streamed = turn_rows<4, bytes_row<uint8_t, PF_Pixel, rgba8_to_world>, rgba8_in, true>;
constexpr auto rgba16_to_world_streamed =
    turn_rows<8, bytes_row<uint16_t, PF_Pixel16, rgba16_to_world>, rgba16_in, true>;
constexpr auto rgbaf_to_world_streamed =
    turn_rows<16, bytes_row<float, PF_PixelFloat, rgbaf_to_world>, rgbaf_in, true>;
#else
constexpr auto rgba8_to_world_streamed = bytes_row<uint8_t, PF_Pixel, rgba8_to_world>;
constexpr auto rgba16_to_world_streamed = bytes_row<uint16_t, PF_Pixel16, rgba16_to_world>;
constexpr auto rgbaf_to_world_streamed = bytes_row<float, PF_PixelFloat, rgbaf_to_world>;
#endif

void fence_streamed() {
#if defined(__SSE2__)
    _mm_sfence();  // the streamed rows, before the run is reported done to other threads
#endif
}

}  // namespace

// The compiler's vectors for the plain loop take about five times the
// instructions of the one above, enough to make it the slowest conversion.
void world_to_rgba16(const PF_Pixel16 *src, uint16_t *dst, int32_t n) {
#if defined(__SSE2__)
    turn_rows<8, bytes_row<PF_Pixel16, uint16_t, world_to_rgba16_plain>, rgba16_out, false>(
        reinterpret_cast<const std::byte *>(src), reinterpret_cast<std::byte *>(dst), n);
#else
    world_to_rgba16_plain(src, dst, n);
#endif
}

RowSpread spread_on(ThreadPool &pool) {
    const auto run = [](void *context, A_long iterations, void *refcon, ThreadPool::Iteration fn) {
        return static_cast<ThreadPool *>(context)->run(iterations, refcon, fn);
    };
    return {run, &pool};
}

namespace {

std::byte *world_row(const PF_LayerDef &world, int32_t y) {
    return reinterpret_cast<std::byte *>(world.data) + static_cast<std::ptrdiff_t>(y) * world.rowbytes;
}

}  // namespace

void to_world(HostRows from, PF_LayerDef &world, PixelDepth depth, const RowSpread &spread) {
    for_rows(spread, world.height, [&](int32_t first, int32_t end) {
        const auto row = depth == PixelDepth::Float ? rgbaf_to_world_streamed
                         : depth == PixelDepth::Deep ? rgba16_to_world_streamed
                                                     : rgba8_to_world_streamed;
        for (int32_t y = first; y < end; ++y) row(from.row(y), world_row(world, y), world.width);
        fence_streamed();
    });
}

void from_world(const PF_LayerDef &world, PixelDepth depth, HostRows to, const RowSpread &spread) {
    for_rows(spread, world.height, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
            if (depth == PixelDepth::Float)
                world_to_rgbaf(reinterpret_cast<const PF_PixelFloat *>(world_row(world, y)),
                               reinterpret_cast<float *>(to.row(y)), world.width);
            else if (depth == PixelDepth::Deep)
                world_to_rgba16(reinterpret_cast<const PF_Pixel16 *>(world_row(world, y)),
                                reinterpret_cast<uint16_t *>(to.row(y)), world.width);
            else
                world_to_rgba8(reinterpret_cast<const PF_Pixel *>(world_row(world, y)),
                               reinterpret_cast<uint8_t *>(to.row(y)), world.width);
        }
    });
}

}  // namespace splintra::host
