// The two worlds of one render as the passes see them: W x H pixels of one
// depth and channel order, rows addressed in ptrdiff_t so offsets past 2^31
// bytes stay exact, and a row step that is negative for a picture stored
// bottom-up, whose row 0 (the top) lies last in memory.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "sdk/effect_sdk.h"
#include "sdk/float_worlds.h"

namespace splintra {

struct Frame {
    const std::byte *src;
    std::ptrdiff_t src_rowbytes;
    std::byte *dst;
    std::ptrdiff_t dst_rowbytes;
    int32_t width, height;  // the output world's; the source holds at least as much
    PixelDepth depth;       // PF_Pixel, PF_Pixel16 or PF_PixelFloat
    uint8_t *mask;          // width x height bytes, or null when no output mode needs it
    PixelOrder order = PixelOrder::Argb;  // Rgba: PixelRgba8 or PixelRgbaFloat

    template <class Pixel>
    const Pixel *src_row(int32_t y) const {
        return reinterpret_cast<const Pixel *>(src + y * src_rowbytes);
    }
    template <class Pixel>
    Pixel *dst_row(int32_t y) const {
        return reinterpret_cast<Pixel *>(dst + y * dst_rowbytes);
    }
    uint8_t *mask_row(int32_t y) const { return mask + static_cast<std::ptrdiff_t>(y) * width; }
};

// The output rows [begin, end) a pass writes. Every pass writes in those rows
// exactly the bytes its whole-frame run writes there, so a frame can be
// rendered as bands of rows in any split.
struct RowRange {
    int32_t begin, end;
};

// Pixels as the OpenFX and frei0r hosts keep them, red first in memory and
// alpha last, rendered in place by the same passes as the effect's own.
struct PixelRgba8 {
    A_u_char red, green, blue, alpha;
};
struct PixelRgbaFloat {
    PF_FpShort red, green, blue, alpha;
};

// Channel ceilings by pixel type.
template <class Pixel>
struct Depth;
template <>
struct Depth<PF_Pixel> {
    using Channel = A_u_char;
    static constexpr int32_t kMax = 255;        // every 8-bit ceiling
    static constexpr int32_t kGateMax = 255;    // luma gating, motion test, mask view
    static constexpr int32_t kGrainMax = 255;   // grain clamp
};
template <>
struct Depth<PF_Pixel16> {
    using Channel = A_u_short;
    static constexpr int32_t kMax = 32768;      // the host's deep white
    static constexpr int32_t kGateMax = 32767;  // kept one below white on purpose
    static constexpr int32_t kGrainMax = 32768;
};
// A float value v stands where a deep channel holds v x 32768, and every
// decision is the deep render's: gating and the motion test see the deep
// scale. Float channels have no ceiling of their own (see the passes).
template <>
struct Depth<PF_PixelFloat> {
    using Channel = PF_FpShort;
    static constexpr int32_t kGateMax = Depth<PF_Pixel16>::kGateMax;
};

template <>
struct Depth<PixelRgba8> : Depth<PF_Pixel> {};
template <>
struct Depth<PixelRgbaFloat> : Depth<PF_PixelFloat> {};

template <class Pixel>
constexpr bool kFloat = std::is_floating_point_v<typename Depth<Pixel>::Channel>;
template <class Pixel>
constexpr bool kEight = sizeof(typename Depth<Pixel>::Channel) == 1;

// The payload and sign of a NaN an operation makes follow the order of its
// operands, which the compiler picks differently in each build (and which
// WebAssembly leaves open): every NaN a pass computes is written as this
// one, so every build gives the same bits. Copied NaNs keep theirs.
inline constexpr uint32_t kNanBits = 0x7FC00000u;
inline float canonical(float v) { return v != v ? std::bit_cast<float>(kNanBits) : v; }

// A float pixel's unit: one 128-bit vector, which every level's registers
// hold whole, so it is moved and selected in one operation.
using Unit128 = uint32_t __attribute__((vector_size(16)));

// A pixel as one 4-, 8- or 16-byte unit, for moving or selecting it whole
// in loops that vectorise: a float pixel's bits are moved as they are.
template <class Pixel>
using PixelUnit =
    std::conditional_t<sizeof(Pixel) == 4, uint32_t, std::conditional_t<sizeof(Pixel) == 8, uint64_t, Unit128>>;

template <class Pixel>
PixelUnit<Pixel> load_unit(const Pixel &p) {
    static_assert(sizeof(PixelUnit<Pixel>) == sizeof(Pixel));
    PixelUnit<Pixel> u;
    std::memcpy(&u, &p, sizeof u);
    return u;
}

template <class Pixel>
void store_unit(Pixel &p, PixelUnit<Pixel> u) {
    std::memcpy(&p, &u, sizeof u);
}

// fn.template operator()<Pixel>() for the frame's pixel type: the one place a
// pass asks which depth and channel order it renders, choosing its template
// once per call. Deep pixels come in the effect's order only.
template <class Fn>
decltype(auto) with_pixel(const Frame &f, Fn &&fn) {
    const bool rgba = f.order == PixelOrder::Rgba;
    if (f.depth == PixelDepth::Float)
        return rgba ? fn.template operator()<PixelRgbaFloat>() : fn.template operator()<PF_PixelFloat>();
    if (f.depth == PixelDepth::Deep) return fn.template operator()<PF_Pixel16>();
    return rgba ? fn.template operator()<PixelRgba8>() : fn.template operator()<PF_Pixel>();
}

template <class Pixel>
using ChannelOf = typename Depth<Pixel>::Channel Pixel::*;

// Where a channel lies within the unit, found from the layout rather than
// from an assumed byte order.
template <class Pixel>
constexpr int channel_shift(ChannelOf<Pixel> channel) {
    Pixel p{};
    p.*channel = 1;
    return std::countr_zero(std::bit_cast<PixelUnit<Pixel>>(p));
}

// A unit with the channel's bits set, the others clear.
template <class Pixel>
PixelUnit<Pixel> channel_bits(ChannelOf<Pixel> channel) {
    if constexpr (kFloat<Pixel>) {
        Pixel p{};
        p.*channel = std::bit_cast<float>(~uint32_t{0});
        return std::bit_cast<PixelUnit<Pixel>>(p);
    } else {
        constexpr PixelUnit<Pixel> kAll = std::numeric_limits<typename Depth<Pixel>::Channel>::max();
        return kAll << channel_shift(channel);
    }
}

// Whether no bit of u is set.
template <class Unit>
bool none(Unit u) {
    if constexpr (std::is_same_v<Unit, Unit128>)
        return (u[0] | u[1] | u[2] | u[3]) == 0;
    else
        return u == 0;
}

// A unit of all ones when b holds, else of zeros.
template <class Unit>
Unit all_if(bool b) {
    if constexpr (std::is_same_v<Unit, Unit128>)
        return Unit{} - static_cast<uint32_t>(b);
    else
        return Unit{0} - static_cast<Unit>(b);
}

}  // namespace splintra
