// Pictures as files hold them, and the conversions to and from the host's worlds.
#pragma once

#include <cstdint>
#include <vector>

#include "host/headless_host.h"

namespace splintra::cli {

// A decoded PNG: RGBA samples in row-major order, straight (not premultiplied)
// alpha, each sample 0..255 when bits is 8 and 0..65535 when bits is 16.
struct Image {
    int32_t width = 0, height = 0;
    int bits = 8;
    std::vector<uint16_t> rgba;  // 4 samples per pixel
};

inline constexpr uint32_t kMax8 = 255;        // 8-bit channels, in files and worlds
inline constexpr uint32_t kMax16 = 65535;     // 16-bit PNG samples
inline constexpr uint32_t kMaxDeep = 32768;   // deep world channels

// The one rounding used between scales: round to nearest, halves up
// (v * to_max / from_max + 1/2, in integers). Values above from_max saturate
// at to_max. Between 65535 and 32768 this means a 16-bit sample comes back
// within one step after a trip through the deep scale, and a deep value
// comes back exactly after a trip through the 16-bit scale.
constexpr uint32_t rescale(uint32_t v, uint32_t from_max, uint32_t to_max) {
    if (v >= from_max) return to_max;
    return static_cast<uint32_t>((2 * uint64_t{v} * to_max + from_max) / (2 * uint64_t{from_max}));
}

// The world the host would hand the effect for this picture: 8-bit when deep
// is false, otherwise deep. Samples are rescaled only when the scales differ,
// so an 8-bit picture in an 8-bit world is copied as is.
host::World to_world(const Image &image, bool deep);

// The picture a world holds: 8-bit samples from an 8-bit world, 16-bit from a deep one.
Image to_image(const host::World &world);

}  // namespace splintra::cli
