// Grain in WebAssembly's 128-bit SIMD, after the plain loops' arithmetic:
// the hash in 32-bit lanes, the 8-bit draws and their scaling in 16-bit lanes
// (only the low 16 bits of a draw matter, and the low 16 bits of an LCG step
// follow from the low 16 bits of its input), the deep ones in floats as
// GrainScale's, and the clamps as saturating adds and subtracts of each
// offset's positive and negative parts.
#include <type_traits>
#include <utility>

#include "render/grain_noise_loops.h"
#include "render/kernels.h"
#include "render/random.h"
#include "render/wasm/simd128.h"

namespace splintra {

namespace {

using simd128::Bytes;
using simd128::place_of;
using simd128::shuffle;
using simd128::shuffle_words;
using simd128::Words;

// grain_hash(row_hash, x) of a row's columns, four at a time from x = 0.
class ColumnHashes {
public:
    explicit ColumnHashes(uint32_t row_hash)
        : row_hash_(wasm_i32x4_splat(static_cast<int32_t>(row_hash))),
          x_times_(wasm_i32x4_mul(wasm_i32x4_make(0, 1, 2, 3), wasm_i32x4_splat(0x27D4EB2F))) {}

    v128_t next() {
        v128_t p = wasm_v128_xor(row_hash_, x_times_);
        x_times_ = wasm_i32x4_add(x_times_, wasm_i32x4_splat(static_cast<int32_t>(4u * 0x27D4EB2Fu)));
        p = wasm_v128_xor(p, wasm_u32x4_shr(p, 16));
        p = wasm_i32x4_mul(p, wasm_i32x4_splat(0x45D9F3B));
        return wasm_v128_xor(p, wasm_u32x4_shr(p, 16));
    }

private:
    v128_t row_hash_, x_times_;  // x_times_: x x 0x27D4EB2F for the next four x
};

// The low halves of two registers of 32-bit lanes, a's first.
inline v128_t low_words(v128_t a, v128_t b) {
    return shuffle<Bytes{0, 1, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 24, 25, 28, 29}>(a, b);
}

// The LCG's step(s) on the low 16 bits of eight draws.
inline v128_t step16(v128_t x, uint32_t multiplier, uint32_t increment) {
    return wasm_i16x8_add(wasm_i16x8_mul(x, wasm_i16x8_splat(static_cast<int16_t>(multiplier & 0xFFFF))),
                          wasm_i16x8_splat(static_cast<int16_t>(increment & 0xFFFF)));
}

// The multiplier and increment of lcg_step applied n times, from its own.
constexpr std::pair<uint32_t, uint32_t> lcg_steps(int n) {
    uint32_t multiplier = 1, increment = 0;
    for (int i = 0; i < n; ++i) {
        multiplier *= rng::lcg_step(1) - rng::lcg_step(0);
        increment = rng::lcg_step(increment);
    }
    return {multiplier, increment};
}
static_assert(lcg_steps(2).first * 7u + lcg_steps(2).second == rng::lcg_step2(7));
static_assert(lcg_steps(3).first * 7u + lcg_steps(3).second == rng::lcg_step3(7));

template <int N>
v128_t lcg16(v128_t x) {
    constexpr auto s = lcg_steps(N);
    return step16(x, s.first, s.second);
}

// Positive and negative parts of a register of offsets.
inline v128_t up(v128_t a) { return wasm_i16x8_max(a, wasm_i16x8_splat(0)); }
inline v128_t down(v128_t a) { return wasm_i16x8_max(wasm_i16x8_neg(a), wasm_i16x8_splat(0)); }

// The shuffle of a register of pixels (four 8-bit or two deep) in which
// pixel i takes entry red + i at its red byte or word, green + i at its
// green one, blue + i at its blue one; alpha's take entry 0, put back later.
template <class Pixel>
constexpr std::array<uint8_t, 16 / sizeof(typename Depth<Pixel>::Channel)> spread(int red, int green, int blue) {
    std::array<uint8_t, 16 / sizeof(typename Depth<Pixel>::Channel)> entries{};
    for (int i = 0; i < static_cast<int>(16 / sizeof(Pixel)); ++i) {
        entries[4 * i + place_of<Pixel>(&Pixel::red)] = static_cast<uint8_t>(red + i);
        entries[4 * i + place_of<Pixel>(&Pixel::green)] = static_cast<uint8_t>(green + i);
        entries[4 * i + place_of<Pixel>(&Pixel::blue)] = static_cast<uint8_t>(blue + i);
    }
    return entries;
}

// 8-bit grain, sixteen pixels a step.
struct Grain8Simd {
    // amount x noise_value(draw) / 100 for eight draws, as grain_hundredths16.
    static v128_t offset(v128_t draw, v128_t amount) {
        const v128_t noise = wasm_i16x8_sub(wasm_v128_and(draw, wasm_i16x8_splat(255)), wasm_i16x8_splat(127));
        const v128_t p = wasm_i16x8_mul(noise, amount);
        const v128_t k = wasm_i16x8_splat(5243);
        const v128_t q = wasm_i16x8_narrow_i32x4(wasm_i32x4_shr(wasm_i32x4_extmul_low_i16x8(p, k), 19),
                                                 wasm_i32x4_shr(wasm_i32x4_extmul_high_i16x8(p, k), 19));
        return wasm_i16x8_sub(q, wasm_i16x8_shr(p, 15));
    }

    static v128_t clamp_add(v128_t px, v128_t up_bytes, v128_t down_bytes) {
        return wasm_u8x16_sub_sat(wasm_u8x16_add_sat(px, up_bytes), down_bytes);
    }

    // Block K (pixels 4K to 4K + 3 of sixteen) of a step.
    template <int K>
    static constexpr Bytes kLum = spread<PF_Pixel>(4 * K, 4 * K, 4 * K);
    // From t and u (up) or u and v (down), whose entries are the half's
    // eight pixels: see row().
    template <int K>
    static constexpr Bytes kChromaUp = spread<PF_Pixel>(4 * (K % 2), 8 + 4 * (K % 2), 16 + 4 * (K % 2));
    template <int K>
    static constexpr Bytes kChromaDown = spread<PF_Pixel>(8 + 4 * (K % 2), 16 + 4 * (K % 2), 24 + 4 * (K % 2));

    template <bool Luminance, bool Chromatic, int K>
    static void block(const PF_Pixel *in, PF_Pixel *out, v128_t lum_up, v128_t lum_down, v128_t t, v128_t u,
                      v128_t v, v128_t alpha) {
        const v128_t read = wasm_v128_load(in + 4 * K);
        v128_t px = read;
        if constexpr (Luminance)
            px = clamp_add(px, shuffle<kLum<K>>(lum_up, lum_up), shuffle<kLum<K>>(lum_down, lum_down));
        if constexpr (Chromatic) px = clamp_add(px, shuffle<kChromaUp<K>>(t, u), shuffle<kChromaDown<K>>(u, v));
        wasm_v128_store(out + 4 * K, wasm_v128_bitselect(read, px, alpha));
    }

    template <bool Luminance, bool Chromatic>
    static int32_t row(const PF_Pixel *in, PF_Pixel *out, int32_t width, uint32_t row_hash, int32_t luminance,
                       int32_t chromatic) {
        ColumnHashes hashes(row_hash);
        const v128_t lum = wasm_i16x8_splat(static_cast<int16_t>(luminance));
        const v128_t chroma = wasm_i16x8_splat(static_cast<int16_t>(chromatic));
        const v128_t alpha = simd128::alpha_lanes<PF_Pixel>();
        int32_t x = 0;
        for (; x + 16 <= width; x += 16) {
            v128_t h[4];
            for (v128_t &q : h) q = hashes.next();
            // The draws of pixels 0-7 and 8-15.
            const v128_t g[2] = {low_words(h[0], h[1]), low_words(h[2], h[3])};
            v128_t lum_up = wasm_i32x4_splat(0), lum_down = lum_up;
            if constexpr (Luminance) {
                const v128_t l0 = offset(g[0], lum), l1 = offset(g[1], lum);
                lum_up = wasm_u8x16_narrow_i16x8(up(l0), up(l1));
                lum_down = wasm_u8x16_narrow_i16x8(down(l0), down(l1));
            }
            // Each half's chromatic parts, eight bytes each: t = (red up,
            // green up), u = (blue up, red down), v = (green down, blue down).
            v128_t t[2], u[2], v[2];
            for (int half = 0; half < 2; ++half) {
                t[half] = u[half] = v[half] = wasm_i32x4_splat(0);
                if constexpr (Chromatic) {
                    const v128_t red = offset(lcg16<1>(g[half]), chroma);
                    const v128_t green = offset(lcg16<2>(g[half]), chroma);
                    const v128_t blue = offset(lcg16<3>(g[half]), chroma);
                    t[half] = wasm_u8x16_narrow_i16x8(up(red), up(green));
                    u[half] = wasm_u8x16_narrow_i16x8(up(blue), down(red));
                    v[half] = wasm_u8x16_narrow_i16x8(down(green), down(blue));
                }
            }
            block<Luminance, Chromatic, 0>(in + x, out + x, lum_up, lum_down, t[0], u[0], v[0], alpha);
            block<Luminance, Chromatic, 1>(in + x, out + x, lum_up, lum_down, t[0], u[0], v[0], alpha);
            block<Luminance, Chromatic, 2>(in + x, out + x, lum_up, lum_down, t[1], u[1], v[1], alpha);
            block<Luminance, Chromatic, 3>(in + x, out + x, lum_up, lum_down, t[1], u[1], v[1], alpha);
        }
        return x;
    }
};

// Deep grain, four pixels a step: the draws and their float scaling in
// 32-bit lanes, the offsets packed to words, applied to each register of two
// pixels with saturating word adds and subtracts and a minimum with the
// grain's white.
struct Grain16Simd {
    // amount x noise_value(draw) / 100, as GrainScale: scale is amount x kHundredth.
    static v128_t offset(v128_t draw, v128_t scale) {
        const v128_t noise = wasm_i32x4_sub(wasm_v128_and(draw, wasm_i32x4_splat(32767)), wasm_i32x4_splat(16383));
        return wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_mul(wasm_f32x4_convert_i32x4(noise), scale));
    }

    template <int N>
    static v128_t lcg(v128_t x) {
        constexpr auto s = lcg_steps(N);
        return wasm_i32x4_add(wasm_i32x4_mul(x, wasm_i32x4_splat(static_cast<int32_t>(s.first))),
                              wasm_i32x4_splat(static_cast<int32_t>(s.second)));
    }

    // Register K (pixels 2K, 2K + 1): luminance from lr's words 0-3; red
    // from lr's 4-7, green and blue from gb's.
    template <int K>
    static constexpr Words kLum = spread<PF_Pixel16>(2 * K, 2 * K, 2 * K);
    template <int K>
    static constexpr Words kChroma = spread<PF_Pixel16>(4 + 2 * K, 8 + 2 * K, 12 + 2 * K);

    static v128_t clamp_add(v128_t px, v128_t up_words, v128_t down_words) {
        return wasm_u16x8_min(wasm_u16x8_sub_sat(wasm_u16x8_add_sat(px, up_words), down_words),
                              wasm_i16x8_splat(static_cast<int16_t>(Depth<PF_Pixel16>::kGrainMax)));
    }

    template <bool Luminance, bool Chromatic, int K>
    static void pair(const PF_Pixel16 *in, PF_Pixel16 *out, v128_t lr_up, v128_t lr_down, v128_t gb_up,
                     v128_t gb_down, v128_t alpha) {
        const v128_t read = wasm_v128_load(in + 2 * K);
        v128_t px = read;
        if constexpr (Luminance)
            px = clamp_add(px, shuffle_words<kLum<K>>(lr_up, lr_up), shuffle_words<kLum<K>>(lr_down, lr_down));
        if constexpr (Chromatic)
            px = clamp_add(px, shuffle_words<kChroma<K>>(lr_up, gb_up), shuffle_words<kChroma<K>>(lr_down, gb_down));
        wasm_v128_store(out + 2 * K, wasm_v128_bitselect(read, px, alpha));
    }

    template <bool Luminance, bool Chromatic>
    static int32_t row(const PF_Pixel16 *in, PF_Pixel16 *out, int32_t width, uint32_t row_hash, int32_t luminance,
                       int32_t chromatic) {
        ColumnHashes hashes(row_hash);
        const v128_t lum = wasm_f32x4_splat(static_cast<float>(luminance) * whole::kHundredth);
        const v128_t chroma = wasm_f32x4_splat(static_cast<float>(chromatic) * whole::kHundredth);
        const v128_t alpha = simd128::alpha_lanes<PF_Pixel16>();
        int32_t x = 0;
        for (; x + 4 <= width; x += 4) {
            const v128_t h = hashes.next();
            v128_t l = wasm_i32x4_splat(0), r = l, g = l, b = l;
            if constexpr (Luminance) l = offset(h, lum);
            if constexpr (Chromatic) {
                r = offset(lcg<1>(h), chroma);
                g = offset(lcg<2>(h), chroma);
                b = offset(lcg<3>(h), chroma);
            }
            // Offsets lie within +-16384: the signed packs keep them.
            const v128_t lr = wasm_i16x8_narrow_i32x4(l, r), gb = wasm_i16x8_narrow_i32x4(g, b);
            const v128_t lr_up = up(lr), lr_down = down(lr), gb_up = up(gb), gb_down = down(gb);
            pair<Luminance, Chromatic, 0>(in + x, out + x, lr_up, lr_down, gb_up, gb_down, alpha);
            pair<Luminance, Chromatic, 1>(in + x, out + x, lr_up, lr_down, gb_up, gb_down, alpha);
        }
        return x;
    }
};

template <class Pixel>
using GrainWide = std::conditional_t<std::is_same_v<Pixel, PF_Pixel>, Grain8Simd,
                                     std::conditional_t<std::is_same_v<Pixel, PF_Pixel16>, Grain16Simd, void>>;

template <class Pixel>
void grain_rows_simd128(const Frame &f, const GrainSteps &g, RowRange rows) {
    loops::grain<Pixel, GrainWide<Pixel>>(f, g, rows);
}

}  // namespace

const ByDepth<GrainFn> kernels::grain_simd128 = every_pixel([]<class P> { return &grain_rows_simd128<P>; });

}  // namespace splintra
