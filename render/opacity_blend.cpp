#include "render/opacity_blend.h"

namespace splintra {

namespace {

// Doubles and truncation on purpose, so every render matches to the bit:
// equal inputs can come out one lower (3 at 30 % is 2.9999999999999996,
// stored as 2). Contraction is off, so no fused multiply-add changes that.
template <class C>
C mix(C o, C s, double k, double k_src) {
    return static_cast<C>(static_cast<int32_t>(static_cast<double>(o) * k + static_cast<double>(s) * k_src));
}

// All four channels are blended alike, so a row is taken as one run of
// channels: a loop the compiler vectorises without shuffling channels apart.
template <class Pixel>
void blend_rows(const Frame &f, double k, double k_src, RowRange rows) {
    using C = typename Depth<Pixel>::Channel;
    const int32_t n = 4 * f.width;
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        C *out = reinterpret_cast<C *>(f.dst + y * f.dst_rowbytes);
        const C *src = reinterpret_cast<const C *>(f.src + y * f.src_rowbytes);
        for (int32_t i = 0; i < n; ++i) out[i] = mix(out[i], src[i], k, k_src);
    }
}

template <class Pixel>
SPLINTRA_AVX2 void blend_rows_avx2(const Frame &f, double k, double k_src, RowRange rows) {
    blend_rows<Pixel>(f, k, k_src, rows);
}

// Eight doubles to a register.
template <class Pixel>
SPLINTRA_AVX512 void blend_rows_avx512(const Frame &f, double k, double k_src, RowRange rows) {
    blend_rows<Pixel>(f, k, k_src, rows);
}

template <class Pixel>
void blend(const Frame &f, int32_t opacity, Isa isa, RowRange rows) {
    const double k = opacity / 100.0, k_src = 1.0 - k;
    if (isa == Isa::Avx512)
        blend_rows_avx512<Pixel>(f, k, k_src, rows);
    else if (isa == Isa::Avx2)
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
