// Channel scales of pictures and worlds, and the one rounding between them,
// shared by every adapter that converts a host's samples.
#pragma once

#include <cstdint>

namespace splintra::host {

inline constexpr uint32_t kMax8 = 255;       // 8-bit channels, in files and worlds
inline constexpr uint32_t kMax16 = 65535;    // 16-bit samples of files and of other hosts
inline constexpr uint32_t kMaxDeep = 32768;  // deep world channels

// Round to nearest, halves up (v * to_max / from_max + 1/2, in integers).
// Values above from_max saturate at to_max. Between 65535 and 32768 this
// means a 16-bit sample comes back within one step after a trip through the
// deep scale, and a deep value comes back exactly after a trip through the
// 16-bit scale.
constexpr uint32_t rescale(uint32_t v, uint32_t from_max, uint32_t to_max) {
    if (v >= from_max) return to_max;
    return static_cast<uint32_t>((2 * uint64_t{v} * to_max + from_max) / (2 * uint64_t{from_max}));
}

}  // namespace splintra::host
