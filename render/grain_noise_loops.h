// The grain's loops, compiled for each level by the files that include them.
#pragma once

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include "render/copy_bytes.h"
#include "render/frame.h"
#include "render/grain_noise.h"
#include "render/random.h"
#include "render/whole_mix.h"

namespace splintra::loops {

// The low 8 or 15 bits of a draw, centred: at amount 100 the offsets reach
// about half of the channel range in both depths. One step longer upward.
// Float pixels draw as deep ones.
template <class Pixel>
constexpr int32_t noise_value(uint32_t x) {
    if constexpr (kEight<Pixel>)
        return static_cast<int32_t>(x & 255u) - 127;
    else
        return static_cast<int32_t>(x & 32767u) - 16383;
}

// amount x noise / 100, truncated toward zero as the division does, as one
// float multiply (whole_mix.h): vector units have no division, and the
// compiler's for a constant takes two 64-bit multiplies and a lane shuffle.
using whole::GrainScale;

// Deep grain clamps at the host's full white, 32768, not at 32767.
template <class Pixel>
constexpr int32_t add_clamped(int32_t channel, int32_t offset) {
    return std::clamp(channel + offset, 0, Depth<Pixel>::kGrainMax);
}

// The grain hash of column x.
inline uint32_t grain_hash(uint32_t row_hash, int32_t x) {
    uint32_t p = row_hash ^ (static_cast<uint32_t>(x) * 0x27D4EB2Fu);
    p ^= p >> 16;
    p *= 0x45D9F3Bu;
    return p ^ (p >> 16);
}

// Float pixels take the deep draws without the whole-number steps: an
// offset of amount x noise / 100 deep steps, in the float scale (one deep
// step is 1 / 32768), added untruncated.
class FloatGrainScale {
public:
    explicit FloatGrainScale(int32_t amount) : scale_(static_cast<float>(amount) / 3276800.0f) {}
    float operator()(int32_t noise) const { return static_cast<float>(noise) * scale_; }

private:
    float scale_;
};

// Where the deep pass clamps to 0 and its white, a float channel that was
// inside [0, 1] is clamped to it; one outside (a highlight, a negative
// scene-linear value) stays unclamped, and NaN stays NaN.
inline float add_clamped_float(float channel, float offset) {
    const float sum = channel + offset;
    const bool inside = channel >= 0.0f && channel <= 1.0f;
    return inside ? std::min(std::max(sum, 0.0f), 1.0f) : canonical(sum);
}

template <class Pixel, bool Luminance, bool Chromatic>
void grain_row_float(const Pixel *in, Pixel *row, int32_t width, uint32_t row_hash,
                     int32_t luminance, int32_t chromatic) {
    const FloatGrainScale lum(luminance), chroma(chromatic);
    for (int32_t x = 0; x < width; ++x) {
        const uint32_t g = grain_hash(row_hash, x);
        Pixel px = in[x];
        if constexpr (Luminance) {
            const float o = lum(noise_value<Pixel>(g));
            px.red = add_clamped_float(px.red, o);
            px.green = add_clamped_float(px.green, o);
            px.blue = add_clamped_float(px.blue, o);
        }
        if constexpr (Chromatic) {
            const uint32_t c1 = rng::lcg_step(g), c2 = rng::lcg_step(c1), c3 = rng::lcg_step(c2);
            px.red = add_clamped_float(px.red, chroma(noise_value<Pixel>(c1)));
            px.green = add_clamped_float(px.green, chroma(noise_value<Pixel>(c2)));
            px.blue = add_clamped_float(px.blue, chroma(noise_value<Pixel>(c3)));
        }
        row[x] = px;
    }
}

// Which steps run is fixed per frame, so the loop carries no branch on it.
// Each pixel is read and written as one unit with its alpha passed through:
// stores of three single channels would not vectorise.
// From pixel from on; those before it are a level's wide row's.
template <class Pixel, bool Luminance, bool Chromatic>
void grain_row(const Pixel *in, Pixel *row, int32_t from, int32_t width, uint32_t row_hash, int32_t luminance,
               int32_t chromatic) {
    using Unit = PixelUnit<Pixel>;
    constexpr Unit kChannel = std::numeric_limits<typename Depth<Pixel>::Channel>::max();
    constexpr int kRed = channel_shift<Pixel>(&Pixel::red), kGreen = channel_shift<Pixel>(&Pixel::green),
                  kBlue = channel_shift<Pixel>(&Pixel::blue);
    const GrainScale lum(luminance), chroma(chromatic);
    for (int32_t x = from; x < width; ++x) {
        const uint32_t g = grain_hash(row_hash, x);
        const Unit px = load_unit(in[x]);
        const auto channel = [px](int shift) { return static_cast<int32_t>(px >> shift & kChannel); };
        int32_t red = channel(kRed), green = channel(kGreen), blue = channel(kBlue);
        if constexpr (Luminance) {
            const int32_t o = lum(noise_value<Pixel>(g));
            red = add_clamped<Pixel>(red, o);
            green = add_clamped<Pixel>(green, o);
            blue = add_clamped<Pixel>(blue, o);
        }
        if constexpr (Chromatic) {
            const uint32_t c1 = rng::lcg_step(g), c2 = rng::lcg_step(c1), c3 = rng::lcg_step(c2);
            red = add_clamped<Pixel>(red, chroma(noise_value<Pixel>(c1)));
            green = add_clamped<Pixel>(green, chroma(noise_value<Pixel>(c2)));
            blue = add_clamped<Pixel>(blue, chroma(noise_value<Pixel>(c3)));
        }
        const auto at = [](int32_t v, int shift) { return static_cast<Unit>(v) << shift; };
        store_unit(row[x], (px & channel_bits<Pixel>(&Pixel::alpha)) | at(red, kRed) | at(green, kGreen) |
                               at(blue, kBlue));
    }
}

// Wide, where not void, holds a level's own row for the pixel type:
// Wide::row<Luminance, Chromatic>(in, out, width, row_hash, luminance,
// chromatic) grains the first pixels of a row, as many as it takes in whole
// steps, and returns how many; the plain loop does the rest.
template <class Pixel, class Wide, bool Luminance, bool Chromatic>
void grain_rows(const Frame &f, bool from_source, int32_t frame_seed, int32_t luminance, int32_t chromatic,
                RowRange rows) {
    const uint32_t seed_hash = static_cast<uint32_t>(frame_seed) * 0x85EBCA77u;
    for (int32_t y = rows.begin; y < rows.end; ++y) {
        const uint32_t row_hash = seed_hash ^ (static_cast<uint32_t>(y) * 0xC2B2AE3Du);
        Pixel *out = f.dst_row<Pixel>(y);
        const Pixel *in = from_source ? f.src_row<Pixel>(y) : out;
        if constexpr (kFloat<Pixel>)
            grain_row_float<Pixel, Luminance, Chromatic>(in, out, f.width, row_hash, luminance, chromatic);
        else {
            int32_t from = 0;
            if constexpr (!std::is_void_v<Wide>)
                from = Wide::template row<Luminance, Chromatic>(in, out, f.width, row_hash, luminance, chromatic);
            grain_row<Pixel, Luminance, Chromatic>(in, out, from, f.width, row_hash, luminance, chromatic);
        }
    }
}

// A step with amount 0 is skipped, not run with offset 0: its clamp would
// change deep values above 32768.
template <class Pixel, class Wide = void>
void grain(const Frame &f, const GrainSteps &g, RowRange rows) {
    const auto run = [&](auto luminance, auto chromatic) {
        grain_rows<Pixel, Wide, luminance(), chromatic()>(f, g.from_source, g.frame_seed, g.luminance, g.chromatic, rows);
    };
    const std::true_type on;
    const std::false_type off;
    if (g.luminance > 0 && g.chromatic > 0)
        run(on, on);
    else if (g.luminance > 0)
        run(on, off);
    else if (g.chromatic > 0)
        run(off, on);
    else if (g.from_source)
        for (int32_t y = rows.begin; y < rows.end; ++y)
            copy_bytes(f.dst_row<Pixel>(y), f.src_row<Pixel>(y), static_cast<std::size_t>(f.width) * sizeof(Pixel));
}

}  // namespace splintra::loops
