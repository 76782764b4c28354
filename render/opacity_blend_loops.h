// The opacity blend's loops, compiled for each level by the files that
// include them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "render/frame.h"
#include "render/opacity_blend.h"
#include "render/whole_mix.h"

namespace splintra::loops {

// Doubles and truncation on purpose, so every render matches to the bit:
// equal inputs can come out one lower (3 at 30 % is 2.9999999999999996,
// stored as 2). Contraction is off, so no fused multiply-add changes that.
template <class C>
C mix(C o, C s, double k, double k_src) {
    return static_cast<C>(static_cast<int32_t>(static_cast<double>(o) * k + static_cast<double>(s) * k_src));
}

// All four channels are blended alike, so a row is taken as one run of
// channels.
template <class C>
void blend_channels(const C *in, const C *src, C *out, int32_t from, int32_t n, double k, double k_src) {
    for (int32_t i = from; i < n; ++i) out[i] = mix(in[i], src[i], k, k_src);
}

// Calls row(in, src, out, n) with each row's n channels; in is the source
// or the output, whichever the blend reads.
template <class C, class Row>
void each_row(const Frame &f, bool from_source, RowRange rows, Row row) {
    const int32_t n = 4 * f.width;
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        C *out = reinterpret_cast<C *>(f.dst + y * f.dst_rowbytes);
        const C *src = reinterpret_cast<const C *>(f.src + y * f.src_rowbytes);
        row(from_source ? src : out, src, out, n);
    }
}

// Wide blends the first channels of a row, as many as it takes in whole
// vectors, and returns how many; the plain loop does the rest.
template <class Pixel, auto Wide>
void blend_rows(const Frame &f, bool from_source, double k, double k_src, RowRange rows) {
    using C = typename Depth<Pixel>::Channel;
    each_row<C>(f, from_source, rows, [k, k_src](const C *in, const C *src, C *out, int32_t n) {
        blend_channels(in, src, out, Wide(in, src, out, n, k, k_src), n, k, k_src);
    });
}

template <class C>
int32_t blend_none(const C *, const C *, C *, int32_t, double, double) {
    return 0;
}

// At 0, 25, 50 and 75 % the double operations are exact: k and 1 - k are
// quarters, a channel (below 2^16) times a quarter and the sum of two such
// products are multiples of 1/4 below 2^17, which a double holds exactly, so
// the truncation is the floor of the exact value, (a x o + b x s) / 4 with
// a + b = 4. Whole numbers do the same in narrow lanes.
// The weights as constants, so the baseline build needs no 32-bit multiply.
template <class C, uint32_t A>
void quarter_rows(const Frame &f, bool from_source, RowRange rows) {
    // 8-bit sums fit 16 bits (4 x 255), deep ones 32.
    using Sum = std::conditional_t<sizeof(C) == 1, uint16_t, uint32_t>;
    constexpr Sum wa = A, wb = 4 - A;
    each_row<C>(f, from_source, rows, [](const C *in, const C *src, C *out, int32_t n) {
        for (int32_t i = 0; i < n; ++i) out[i] = static_cast<C>(static_cast<Sum>(wa * in[i] + wb * src[i]) >> 2);
    });
}

template <class C>
uint32_t load32(const C *p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class C>
uint64_t load64(const C *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Where no pair of channels needs the fix-up (whole_mix.h) the blend is the
// whole-number quotient: 8-bit sums fit 16-bit lanes (100 x 255); deep ones
// are formed in floats, exactly (below 2^23), and divided by hundredths().
template <class C>
void whole_rows(const Frame &f, bool from_source, const whole::OpacityWeights w, RowRange rows) {
    each_row<C>(f, from_source, rows, [w](const C *in, const C *src, C *out, int32_t n) {
        if constexpr (sizeof(C) == 1) {
            const auto a = static_cast<uint16_t>(w.out), b = static_cast<uint16_t>(w.src);
            for (int32_t i = 0; i < n; ++i) out[i] = static_cast<C>(static_cast<uint16_t>(a * in[i] + b * src[i]) / 100);
        } else {
            const auto a = static_cast<float>(w.out), b = static_cast<float>(w.src);
            for (int32_t i = 0; i < n; ++i)
                out[i] = static_cast<C>(whole::hundredths(static_cast<float>(in[i]) * a + static_cast<float>(src[i]) * b));
        }
    });
}

// At the percentages that keep equal channels (whole_mix.h) the blend is
// the quotient with the double expression as its fix-up, sixteen channels
// at a time: a run where no lane's sum is a multiple of 100 but equal
// channels' is stored as quotients, computed as in whole_rows; any other
// run is blended in doubles, through Wide and the plain loop, as blend_rows
// does, and so are the channels after it up to kDoublesRun: such runs come
// together (grain, a moved cell), and trying each first would cost more
// than the quotients save. Quotients is a vector level's run: it stores the
// run's quotients and returns true, or stores nothing and returns false
// where a lane needs the fix-up.
constexpr int32_t kFixUpRun = 16, kDoublesRun = 256;

template <class Pixel, auto Wide, auto Quotients>
void fixed_up_rows(const Frame &f, bool from_source, const whole::OpacityWeights w, RowRange rows) {
    using C = typename Depth<Pixel>::Channel;
    each_row<C>(f, from_source, rows, [w](const C *in, const C *src, C *out, int32_t n) {
        int32_t i = 0;
        while (i + kFixUpRun <= n) {
            if (Quotients(in + i, src + i, out + i, w)) {
                i += kFixUpRun;
                continue;
            }
            const int32_t m = std::min(n - i, kDoublesRun);
            blend_channels(in + i, src + i, out + i, Wide(in + i, src + i, out + i, m, w.k, w.k_src), m, w.k, w.k_src);
            i += m;
        }
        blend_channels(in, src, out, i, n, w.k, w.k_src);
    });
}

// Float channels mix in doubles, rounded once, with none of the whole
// numbers' truncation; at 0 % the output is the source's bits, and a channel
// equal in both worlds keeps its bits (a double's rounding error is far
// below a float's step), NaN aside: see canonical().
inline void blend_float(const Frame &f, const BlendSteps &b, RowRange rows) {
    const whole::OpacityWeights w(b.opacity);
    const int32_t n = 4 * f.width;
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        float *out = reinterpret_cast<float *>(f.dst + y * f.dst_rowbytes);
        const float *src = reinterpret_cast<const float *>(f.src + y * f.src_rowbytes);
        const float *in = b.from_source ? src : out;
        if (b.opacity == 0) {
            std::memcpy(out, src, static_cast<std::size_t>(n) * sizeof(float));
            continue;
        }
        for (int32_t i = 0; i < n; ++i)
            out[i] = canonical(static_cast<float>(static_cast<double>(in[i]) * w.k + static_cast<double>(src[i]) * w.k_src));
    }
}

// Wide as in blend_rows, Quotients as in fixed_up_rows; nullptr for none
// where the doubles alone are faster.
template <class Pixel, auto Wide, auto Quotients>
void blend_whole(const Frame &f, const BlendSteps &b, RowRange rows) {
    using C = typename Depth<Pixel>::Channel;
    switch (b.opacity) {
        case 0:
            return quarter_rows<C, 0>(f, b.from_source, rows);
        case 25:
            return quarter_rows<C, 1>(f, b.from_source, rows);
        case 50:
            return quarter_rows<C, 2>(f, b.from_source, rows);
        case 75:
            return quarter_rows<C, 3>(f, b.from_source, rows);
        default:
            break;
    }
    const whole::OpacityWeights w(b.opacity);
    if (whole::opacity_quotient_exact(b.opacity, sizeof(C) == 2)) return whole_rows<C>(f, b.from_source, w, rows);
    // At the others every equal pair is a candidate, and most channels are
    // equal where opacity blends toward the source: the doubles alone
    // measured faster there.
    if constexpr (!std::is_same_v<decltype(Quotients), std::nullptr_t>)
        if (whole::opacity_equal_exact(b.opacity)) return fixed_up_rows<Pixel, Wide, Quotients>(f, b.from_source, w, rows);
    blend_rows<Pixel, Wide>(f, b.from_source, w.k, w.k_src, rows);
}

// The blend of every depth, a level's runs in Lanes: Lanes::wide<C> as
// Wide in blend_rows, Lanes::quotients<C> as Quotients in fixed_up_rows
// (nullptr for none). Float channels take neither.
template <class Pixel, class Lanes>
void blend(const Frame &f, const BlendSteps &b, RowRange rows) {
    if constexpr (kFloat<Pixel>) {
        blend_float(f, b, rows);
    } else {
        using C = typename Depth<Pixel>::Channel;
        blend_whole<Pixel, Lanes::template wide<C>, Lanes::template quotients<C>>(f, b, rows);
    }
}

// The baseline's runs: no quotient runs, which in plain loops GCC leaves
// scalar, three times slower than the doubles.
struct PlainLanes {
    template <class C>
    static constexpr auto wide = &blend_none<C>;
    template <class C>
    static constexpr std::nullptr_t quotients = nullptr;
};

}  // namespace splintra::loops
