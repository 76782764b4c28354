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

    // Which byte of the parts each byte of four pixels takes, by the channel
    // it holds. The 16-bit lanes of a 128-bit lane hold pixels 0-3 of its
    // half of the first eight, then of the second eight (the pack's order),
    // so block b of four pixels takes entries 4b to 4b + 3 of each part, of
    // its low half (the bytes 0-7 a pack of two parts puts first) or its high
    // half. Alpha's bytes take none and are left alone.
    struct Picks {
        int8_t lum_up[2][16], lum_down[2][16];
        // Chromatic parts: t = (red up, green up), u = (blue up, red down),
        // v = (green down, blue down).
        int8_t t[2][16], u_up[2][16], u_down[2][16], v[2][16];
    };
    template <class Pixel>
    static constexpr Picks picks() {
        constexpr int8_t z = -128;
        constexpr int red = channel_shift<Pixel>(&Pixel::red) / 8, green = channel_shift<Pixel>(&Pixel::green) / 8,
                      blue = channel_shift<Pixel>(&Pixel::blue) / 8;
        Picks k{};
        for (int b = 0; b < 2; ++b)
            for (int p = 0; p < 4; ++p)
                for (int c = 0; c < 4; ++c) {
                    const int i = 4 * p + c;
                    const auto low = static_cast<int8_t>(4 * b + p), high = static_cast<int8_t>(8 + 4 * b + p);
                    const bool colour = c == red || c == green || c == blue;
                    k.lum_up[b][i] = colour ? low : z;
                    k.lum_down[b][i] = colour ? high : z;
                    k.t[b][i] = c == red ? low : c == green ? high : z;
                    k.u_up[b][i] = c == blue ? low : z;
                    k.u_down[b][i] = c == red ? high : z;
                    k.v[b][i] = c == green ? low : c == blue ? high : z;
                }
        return k;
    }

    template <bool Luminance, bool Chromatic, class Pixel>
    [[SPLINTRA_TARGET(avx2)]] static int32_t row(const Pixel *in, Pixel *out, int32_t width, uint32_t row_hash,
                                                 int32_t luminance, int32_t chromatic) {
        const __m256i hash = _mm256_set1_epi32(static_cast<int32_t>(row_hash));
        const __m256i eight = _mm256_set1_epi32(static_cast<int32_t>(8u * 0x27D4EB2Fu));
        __m256i x_times = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(0x27D4EB2F));
        const __m256i lum = _mm256_set1_epi16(static_cast<int16_t>(luminance));
        const __m256i chroma = _mm256_set1_epi16(static_cast<int16_t>(chromatic));
        static constexpr Picks k = picks<Pixel>();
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
                if constexpr (Luminance)
                    px = clamp_add(px, pick(lum_parts, k.lum_up[b]), pick(lum_parts, k.lum_down[b]));
                if constexpr (Chromatic)
                    px = clamp_add(px, _mm256_or_si256(pick(t, k.t[b]), pick(u, k.u_up[b])),
                                   _mm256_or_si256(pick(u, k.u_down[b]), pick(v, k.v[b])));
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
using GrainWide = std::conditional_t<kEight<Pixel>, Grain8Wide,
                                     std::conditional_t<std::is_same_v<Pixel, PF_Pixel16>, Grain16Wide, void>>;

template <class Pixel>
[[SPLINTRA_TARGET(avx2), gnu::flatten]] void grain_rows_avx2(const Frame &f, const GrainSteps &g, RowRange rows) {
    loops::grain<Pixel, GrainWide<Pixel>>(f, g, rows);
}

}  // namespace

const ByDepth<GrainFn> kernels::grain_avx2 = every_pixel([]<class P> { return &grain_rows_avx2<P>; });

}  // namespace splintra
