#include "render/opacity_blend.h"

namespace splintra {

namespace {

// Doubles and truncation on purpose, so every render matches to the bit:
// equal inputs can come out one lower (3 at 30 % is 2.9999999999999996,
// stored as 2). Contraction is off, so no fused multiply-add changes that.
template <class Pixel>
void blend_row(Pixel *out, const Pixel *src, int32_t width, double k, double k_src) {
    using C = typename Depth<Pixel>::Channel;
    const auto mix = [k, k_src](C o, C s) {
        return static_cast<C>(static_cast<int32_t>(static_cast<double>(o) * k + static_cast<double>(s) * k_src));
    };
    for (int32_t x = 0; x < width; ++x) {
        out[x].alpha = mix(out[x].alpha, src[x].alpha);
        out[x].red = mix(out[x].red, src[x].red);
        out[x].green = mix(out[x].green, src[x].green);
        out[x].blue = mix(out[x].blue, src[x].blue);
    }
}

template <class Pixel>
void blend_rows(const Frame &f, double k, double k_src, RowRange rows) {
    for (int32_t y = rows.begin; y < rows.end; ++y)
        blend_row(f.dst_row<Pixel>(y), f.src_row<Pixel>(y), f.width, k, k_src);
}

// Four doubles to a register, and cvttpd truncates as the scalar conversion does.
template <class Pixel>
SPLINTRA_AVX2 void blend_rows_avx2(const Frame &f, double k, double k_src, RowRange rows) {
    blend_rows<Pixel>(f, k, k_src, rows);
}

template <class Pixel>
void blend(const Frame &f, int32_t opacity, Isa isa, RowRange rows) {
    const double k = opacity / 100.0, k_src = 1.0 - k;
    if (isa == Isa::Avx2)
        blend_rows_avx2<Pixel>(f, k, k_src, rows);
    else
        blend_rows<Pixel>(f, k, k_src, rows);
}

}  // namespace

void opacity_blend(const Frame &f, int32_t opacity, Isa isa, RowRange rows) {
    if (f.deep)
        blend<PF_Pixel16>(f, opacity, isa, rows);
    else
        blend<PF_Pixel>(f, opacity, isa, rows);
}

void opacity_blend(const Frame &f, int32_t opacity, RowRange rows) { opacity_blend(f, opacity, machine_isa(), rows); }

}  // namespace splintra
