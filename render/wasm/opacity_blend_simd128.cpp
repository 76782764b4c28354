// The opacity blend's runs in WebAssembly's 128-bit SIMD: the doubles of the
// plain loop two lanes a register (a multiply each side, one add, a
// truncating conversion, as the plain loop does each channel), and the
// whole-number quotient runs of opacity_blend_loops.h, which plain loops
// leave scalar.
#include <cstdint>

#include "render/kernels.h"
#include "render/opacity_blend_loops.h"
#include "render/wasm/simd128.h"

namespace splintra {

namespace {

// Four channels (32-bit lanes) blended in doubles, to 32-bit lanes.
inline v128_t mix4(v128_t o, v128_t s, v128_t k, v128_t k_src) {
    const auto mix2 = [&](v128_t o2, v128_t s2) {
        return wasm_i32x4_trunc_sat_f64x2_zero(
            wasm_f64x2_add(wasm_f64x2_mul(wasm_f64x2_convert_low_i32x4(o2), k),
                           wasm_f64x2_mul(wasm_f64x2_convert_low_i32x4(s2), k_src)));
    };
    const v128_t low = mix2(o, s);
    const v128_t high = mix2(wasm_i32x4_shuffle(o, o, 2, 3, 2, 3), wasm_i32x4_shuffle(s, s, 2, 3, 2, 3));
    return wasm_i32x4_shuffle(low, high, 0, 1, 4, 5);
}

// Eight channels in 16-bit lanes blended in doubles, to 16-bit lanes. The
// results are channel values, so the saturating pack keeps them.
inline v128_t mix8(v128_t o, v128_t s, v128_t k, v128_t k_src) {
    return wasm_u16x8_narrow_i32x4(
        mix4(wasm_u32x4_extend_low_u16x8(o), wasm_u32x4_extend_low_u16x8(s), k, k_src),
        mix4(wasm_u32x4_extend_high_u16x8(o), wasm_u32x4_extend_high_u16x8(s), k, k_src));
}

// Sixteen 8-bit or eight deep channels a step.
template <class C>
int32_t blend_wide(const C *in, const C *src, C *out, int32_t n, double k_, double k_src_) {
    const v128_t k = wasm_f64x2_splat(k_), k_src = wasm_f64x2_splat(k_src_);
    constexpr int32_t step = 16 / sizeof(C);
    int32_t i = 0;
    for (; i + step <= n; i += step) {
        const v128_t o = wasm_v128_load(in + i), s = wasm_v128_load(src + i);
        if constexpr (sizeof(C) == 1)
            wasm_v128_store(out + i, wasm_u8x16_narrow_i16x8(
                                         mix8(wasm_u16x8_extend_low_u8x16(o), wasm_u16x8_extend_low_u8x16(s), k, k_src),
                                         mix8(wasm_u16x8_extend_high_u8x16(o), wasm_u16x8_extend_high_u8x16(s), k,
                                              k_src)));
        else
            wasm_v128_store(out + i, mix8(o, s, k, k_src));
    }
    return i;
}

// The 8-bit quotients of a run of sixteen channels in 16-bit lanes: sums (at
// most 25500) divided as grain_hundredths16 does, by a multiply by 5243 /
// 2^19 in 32-bit lanes, which lies at most 0.006 above n / 100 there.
inline v128_t hundredths16(v128_t n) {
    const v128_t k = wasm_i16x8_splat(5243);
    return wasm_u16x8_narrow_i32x4(wasm_u32x4_shr(wasm_u32x4_extmul_low_u16x8(n, k), 19),
                                   wasm_u32x4_shr(wasm_u32x4_extmul_high_u16x8(n, k), 19));
}

bool quotients_wide(const uint8_t *in, const uint8_t *src, uint8_t *out, const whole::OpacityWeights &w) {
    const v128_t a = wasm_i16x8_splat(static_cast<int16_t>(w.out)), b = wasm_i16x8_splat(static_cast<int16_t>(w.src));
    const v128_t o8 = wasm_v128_load(in), s8 = wasm_v128_load(src);
    v128_t q[2], fix = wasm_i32x4_splat(0);
    for (int h = 0; h < 2; ++h) {
        const v128_t o = h == 0 ? wasm_u16x8_extend_low_u8x16(o8) : wasm_u16x8_extend_high_u8x16(o8);
        const v128_t s = h == 0 ? wasm_u16x8_extend_low_u8x16(s8) : wasm_u16x8_extend_high_u8x16(s8);
        const v128_t n = wasm_i16x8_add(wasm_i16x8_mul(o, a), wasm_i16x8_mul(s, b));
        q[h] = hundredths16(n);
        fix = wasm_v128_or(fix, wasm_v128_andnot(wasm_i16x8_eq(wasm_i16x8_mul(q[h], wasm_i16x8_splat(100)), n),
                                                 wasm_i16x8_eq(o, s)));
    }
    if (wasm_v128_any_true(fix)) return false;
    wasm_v128_store(out, wasm_u8x16_narrow_i16x8(q[0], q[1]));
    return true;
}

// The deep quotients, in floats as hundredths() does.
bool quotients_wide(const uint16_t *in, const uint16_t *src, uint16_t *out, const whole::OpacityWeights &w) {
    const v128_t a = wasm_f32x4_splat(static_cast<float>(w.out)), b = wasm_f32x4_splat(static_cast<float>(w.src));
    v128_t q[4], fix = wasm_i32x4_splat(0);
    for (int r = 0; r < 2; ++r) {
        const v128_t o16 = wasm_v128_load(in + 8 * r), s16 = wasm_v128_load(src + 8 * r);
        for (int h = 0; h < 2; ++h) {
            const v128_t o = h == 0 ? wasm_u32x4_extend_low_u16x8(o16) : wasm_u32x4_extend_high_u16x8(o16);
            const v128_t s = h == 0 ? wasm_u32x4_extend_low_u16x8(s16) : wasm_u32x4_extend_high_u16x8(s16);
            const v128_t n = wasm_f32x4_add(wasm_f32x4_mul(wasm_f32x4_convert_i32x4(o), a),
                                            wasm_f32x4_mul(wasm_f32x4_convert_i32x4(s), b));
            v128_t &qq = q[2 * r + h];
            qq = wasm_i32x4_trunc_sat_f32x4(wasm_f32x4_mul(n, wasm_f32x4_splat(whole::kHundredth)));
            fix = wasm_v128_or(
                fix, wasm_v128_andnot(wasm_f32x4_eq(wasm_f32x4_mul(wasm_f32x4_convert_i32x4(qq), wasm_f32x4_splat(100.0f)), n),
                                      wasm_i32x4_eq(o, s)));
        }
    }
    if (wasm_v128_any_true(fix)) return false;
    wasm_v128_store(out, wasm_u16x8_narrow_i32x4(q[0], q[1]));
    wasm_v128_store(out + 8, wasm_u16x8_narrow_i32x4(q[2], q[3]));
    return true;
}

// This level's runs of the blend.
struct Lanes {
    template <class C>
    static constexpr auto wide = &blend_wide<C>;
    template <class C>
    static constexpr auto quotients = static_cast<bool (*)(const C *, const C *, C *, const whole::OpacityWeights &)>(
        &quotients_wide);
};

template <class Pixel>
void blend_rows_simd128(const Frame &f, const BlendSteps &b, RowRange rows) {
    loops::blend<Pixel, Lanes>(f, b, rows);
}

}  // namespace

const ByDepth<BlendFn> kernels::blend_simd128 = every_pixel([]<class P> { return &blend_rows_simd128<P>; });

}  // namespace splintra
