#include "render/grain_noise_loops.h"
#include "render/kernels.h"
#include "render/random.h"
#include "render/x86/target.h"

namespace splintra {

namespace {

// 8-bit grain, sixteen pixels a step. Only the hash needs 32-bit lanes: an
// 8-bit draw is the low byte of the hash or of an LCG step from it, and the
// low 16 bits of a step follow from the low 16 bits of its input alone, so
// the chromatic steps, the scaling (whole_mix.h's grain_hundredths16) and
// the offsets run sixteen to a register in 16-bit lanes. Each offset is
// split into its positive and negative parts as bytes, and a saturating add
// then subtract is the clamp to 0..255 the plain loop does after each step.
struct Grain8Wide {
    // The low 16 bits of grain_hash(row_hash, x) for eight x.
    [[SPLINTRA_TARGET(avx2)]] static __m256i hash_low(__m256i row_hash, __m256i x_times) {
        __m256i p = _mm256_xor_si256(row_hash, x_times);
        p = _mm256_xor_si256(p, _mm256_srli_epi32(p, 16));
        p = _mm256_mullo_epi32(p, _mm256_set1_epi32(0x45D9F3B));
        p = _mm256_xor_si256(p, _mm256_srli_epi32(p, 16));
        return _mm256_and_si256(p, _mm256_set1_epi32(0xFFFF));
    }

    // amount x noise_value(draw) / 100 for sixteen draws.
    [[SPLINTRA_TARGET(avx2)]] static __m256i offset(__m256i draw, __m256i amount) {
        const __m256i noise = _mm256_sub_epi16(_mm256_and_si256(draw, _mm256_set1_epi16(255)), _mm256_set1_epi16(127));
        const __m256i p = _mm256_mullo_epi16(noise, amount);
        return _mm256_sub_epi16(_mm256_srai_epi16(_mm256_mulhi_epi16(p, _mm256_set1_epi16(5243)), 3),
                                _mm256_srai_epi16(p, 15));
    }

    [[SPLINTRA_TARGET(avx2)]] static __m256i step16(__m256i x, uint32_t multiplier, uint32_t increment) {
        return _mm256_add_epi16(_mm256_mullo_epi16(x, _mm256_set1_epi16(static_cast<int16_t>(multiplier & 0xFFFF))),
                                _mm256_set1_epi16(static_cast<int16_t>(increment & 0xFFFF)));
    }

    // The positive and the negative parts of sixteen offsets, as bytes: the
    // first eight lanes' parts in bytes 0-7 and 8-15 of each 128-bit lane.
    [[SPLINTRA_TARGET(avx2)]] static __m256i parts(__m256i a) {
        const __m256i zero = _mm256_setzero_si256();
        return _mm256_packus_epi16(_mm256_max_epi16(a, zero), _mm256_max_epi16(_mm256_sub_epi16(zero, a), zero));
    }

    [[SPLINTRA_TARGET(avx2)]] static __m256i clamp_add(__m256i px, __m256i up, __m256i down) {
        return _mm256_subs_epu8(_mm256_adds_epu8(px, up), down);
    }

    [[SPLINTRA_TARGET(avx2)]] static __m256i pick(__m256i v, const int8_t (&index)[16]) {
        return _mm256_shuffle_epi8(v, _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(index))));
    }

    template <bool Luminance, bool Chromatic>
    [[SPLINTRA_TARGET(avx2)]] static int32_t row(const PF_Pixel *in, PF_Pixel *out, int32_t width, uint32_t row_hash,
                                                 int32_t luminance, int32_t chromatic) {
        const __m256i hash = _mm256_set1_epi32(static_cast<int32_t>(row_hash));
        const __m256i eight = _mm256_set1_epi32(static_cast<int32_t>(8u * 0x27D4EB2Fu));
        __m256i x_times = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(0x27D4EB2F));
        const __m256i lum = _mm256_set1_epi16(static_cast<int16_t>(luminance));
        const __m256i chroma = _mm256_set1_epi16(static_cast<int16_t>(chromatic));
        // The 16-bit lanes of a 128-bit lane hold pixels 0-3 of its half of
        // the first eight, then of the second eight (the pack's order), so
        // block b of four pixels takes entries 4b to 4b + 3 of each part.
        // Bytes in memory order: alpha (left alone), red, green, blue.
        constexpr int8_t z = -128;
        constexpr int8_t kLumUp[2][16] = {{z, 0, 0, 0, z, 1, 1, 1, z, 2, 2, 2, z, 3, 3, 3},
                                          {z, 4, 4, 4, z, 5, 5, 5, z, 6, 6, 6, z, 7, 7, 7}};
        constexpr int8_t kLumDown[2][16] = {{z, 8, 8, 8, z, 9, 9, 9, z, 10, 10, 10, z, 11, 11, 11},
                                            {z, 12, 12, 12, z, 13, 13, 13, z, 14, 14, 14, z, 15, 15, 15}};
        // Chromatic parts: t = (red up, green up), u = (blue up, red down),
        // v = (green down, blue down).
        constexpr int8_t kT[2][16] = {{z, 0, 8, z, z, 1, 9, z, z, 2, 10, z, z, 3, 11, z},
                                      {z, 4, 12, z, z, 5, 13, z, z, 6, 14, z, z, 7, 15, z}};
        constexpr int8_t kUUp[2][16] = {{z, z, z, 0, z, z, z, 1, z, z, z, 2, z, z, z, 3},
                                        {z, z, z, 4, z, z, z, 5, z, z, z, 6, z, z, z, 7}};
        constexpr int8_t kUDown[2][16] = {{z, 8, z, z, z, 9, z, z, z, 10, z, z, z, 11, z, z},
                                          {z, 12, z, z, z, 13, z, z, z, 14, z, z, z, 15, z, z}};
        constexpr int8_t kV[2][16] = {{z, z, 0, 8, z, z, 1, 9, z, z, 2, 10, z, z, 3, 11},
                                      {z, z, 4, 12, z, z, 5, 13, z, z, 6, 14, z, z, 7, 15}};
        int32_t x = 0;
        for (; x + 16 <= width; x += 16) {
            const __m256i h0 = hash_low(hash, x_times);
            x_times = _mm256_add_epi32(x_times, eight);
            const __m256i h1 = hash_low(hash, x_times);
            x_times = _mm256_add_epi32(x_times, eight);
            const __m256i g = _mm256_packus_epi32(h0, h1);
            __m256i lum_parts = _mm256_setzero_si256(), t = lum_parts, u = lum_parts, v = lum_parts;
            if constexpr (Luminance) lum_parts = parts(offset(g, lum));
            if constexpr (Chromatic) {
                const __m256i red = offset(step16(g, 1664525u, 1013904223u), chroma);
                const __m256i green = offset(step16(g, 389569705u, 1196435762u), chroma);
                const __m256i blue = offset(step16(g, 0xAF490A95u, 0xD1CCF6E9u), chroma);
                const __m256i zero = _mm256_setzero_si256();
                const __m256i red_down = _mm256_max_epi16(_mm256_sub_epi16(zero, red), zero);
                t = _mm256_packus_epi16(_mm256_max_epi16(red, zero), _mm256_max_epi16(green, zero));
                u = _mm256_packus_epi16(_mm256_max_epi16(blue, zero), red_down);
                v = _mm256_packus_epi16(_mm256_max_epi16(_mm256_sub_epi16(zero, green), zero),
                                        _mm256_max_epi16(_mm256_sub_epi16(zero, blue), zero));
            }
            for (int b = 0; b < 2; ++b) {
                __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + x + 8 * b));
                if constexpr (Luminance) px = clamp_add(px, pick(lum_parts, kLumUp[b]), pick(lum_parts, kLumDown[b]));
                if constexpr (Chromatic)
                    px = clamp_add(px, _mm256_or_si256(pick(t, kT[b]), pick(u, kUUp[b])),
                                   _mm256_or_si256(pick(u, kUDown[b]), pick(v, kV[b])));
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x + 8 * b), px);
            }
        }
        return x;
    }
};

// Deep grain, eight pixels a step: the draws and their float scaling (as
// GrainScale's) in 32-bit lanes, the offsets then packed to 16-bit parts as
// in Grain8Wide and applied with saturating word adds, and a minimum with
// the grain's white (alpha's lanes excepted, which keep their words).
struct Grain16Wide {
    [[SPLINTRA_TARGET(avx2)]] static __m256i offset(__m256i draw, __m256 scale) {
        const __m256i noise = _mm256_sub_epi32(_mm256_and_si256(draw, _mm256_set1_epi32(32767)), _mm256_set1_epi32(16383));
        return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(noise), scale));
    }

    [[SPLINTRA_TARGET(avx2)]] static __m256i step(__m256i x, uint32_t multiplier, uint32_t increment) {
        return _mm256_add_epi32(_mm256_mullo_epi32(x, _mm256_set1_epi32(static_cast<int32_t>(multiplier))),
                                _mm256_set1_epi32(static_cast<int32_t>(increment)));
    }

    template <bool Luminance, bool Chromatic>
    [[SPLINTRA_TARGET(avx2)]] static int32_t row(const PF_Pixel16 *in, PF_Pixel16 *out, int32_t width,
                                                 uint32_t row_hash, int32_t luminance, int32_t chromatic) {
        using W = Grain8Wide;
        const __m256i hash = _mm256_set1_epi32(static_cast<int32_t>(row_hash));
        const __m256i eight = _mm256_set1_epi32(static_cast<int32_t>(8u * 0x27D4EB2Fu));
        // Pixels 0, 1, 4, 5 in the low 128-bit lane and 2, 3, 6, 7 in the
        // high one: the lanes of the two registers of four deep pixels.
        __m256i x_times = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7), _mm256_set1_epi32(0x27D4EB2F));
        const __m256 lum = _mm256_set1_ps(static_cast<float>(luminance) * whole::kHundredth);
        const __m256 chroma = _mm256_set1_ps(static_cast<float>(chromatic) * whole::kHundredth);
        const __m256i white = _mm256_setr_epi16(-1, -32768, -32768, -32768, -1, -32768, -32768, -32768, -1, -32768,
                                                -32768, -32768, -1, -32768, -32768, -32768);
        const __m256i zero = _mm256_setzero_si256();
        // Words of a 128-bit lane: luminance (or blue) 0-3 and red 4-7, or
        // green 0-3 and blue 4-7; register b takes entries 2b and 2b + 1.
        // Byte pairs of the words, alpha's lanes zero.
        constexpr int8_t z = -128;
        constexpr int8_t kLum[2][16] = {{z, z, 0, 1, 0, 1, 0, 1, z, z, 2, 3, 2, 3, 2, 3},
                                        {z, z, 4, 5, 4, 5, 4, 5, z, z, 6, 7, 6, 7, 6, 7}};
        constexpr int8_t kRed[2][16] = {{z, z, 8, 9, z, z, z, z, z, z, 10, 11, z, z, z, z},
                                        {z, z, 12, 13, z, z, z, z, z, z, 14, 15, z, z, z, z}};
        constexpr int8_t kGreenBlue[2][16] = {{z, z, z, z, 0, 1, 8, 9, z, z, z, z, 2, 3, 10, 11},
                                              {z, z, z, z, 4, 5, 12, 13, z, z, z, z, 6, 7, 14, 15}};
        int32_t x = 0;
        for (; x + 8 <= width; x += 8) {
            const __m256i h = W::hash_low(hash, x_times);
            x_times = _mm256_add_epi32(x_times, eight);
            // hash_low keeps the low 16 bits, all a deep draw takes.
            __m256i l = zero, r = zero, g = zero, b = zero;
            if constexpr (Luminance) l = offset(h, lum);
            if constexpr (Chromatic) {
                r = offset(step(h, 1664525u, 1013904223u), chroma);
                g = offset(step(h, 389569705u, 1196435762u), chroma);
                b = offset(step(h, 0xAF490A95u, 0xD1CCF6E9u), chroma);
            }
            const __m256i lr = _mm256_packs_epi32(l, r), gb = _mm256_packs_epi32(g, b);
            const __m256i lr_up = _mm256_max_epi16(lr, zero), lr_down = _mm256_max_epi16(_mm256_sub_epi16(zero, lr), zero);
            const __m256i gb_up = _mm256_max_epi16(gb, zero), gb_down = _mm256_max_epi16(_mm256_sub_epi16(zero, gb), zero);
            for (int k = 0; k < 2; ++k) {
                __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + x + 4 * k));
                if constexpr (Luminance)
                    px = _mm256_min_epu16(
                        _mm256_subs_epu16(_mm256_adds_epu16(px, W::pick(lr_up, kLum[k])), W::pick(lr_down, kLum[k])),
                        white);
                if constexpr (Chromatic) {
                    const __m256i up = _mm256_or_si256(W::pick(lr_up, kRed[k]), W::pick(gb_up, kGreenBlue[k]));
                    const __m256i down = _mm256_or_si256(W::pick(lr_down, kRed[k]), W::pick(gb_down, kGreenBlue[k]));
                    px = _mm256_min_epu16(_mm256_subs_epu16(_mm256_adds_epu16(px, up), down), white);
                }
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x + 4 * k), px);
            }
        }
        return x;
    }
};

template <class Pixel>
using GrainWide = std::conditional_t<std::is_same_v<Pixel, PF_Pixel>, Grain8Wide,
                                     std::conditional_t<std::is_same_v<Pixel, PF_Pixel16>, Grain16Wide, void>>;

template <class Pixel>
[[SPLINTRA_TARGET(avx2), gnu::flatten]] void grain_rows_avx2(const Frame &f, const GrainSteps &g, RowRange rows) {
    loops::grain<Pixel, GrainWide<Pixel>>(f, g, rows);
}

}  // namespace

const ByDepth<GrainFn> kernels::grain_avx2 = every_pixel([]<class P> { return &grain_rows_avx2<P>; });

}  // namespace splintra
