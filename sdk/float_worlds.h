// The project's own addition to the host interface, no part of the host's
// SDK: worlds of 32-bit float channels (PF_PixelFloat, 16 bytes a pixel, the
// channels in the order of the other depths). Only the project's own hosts
// (the command line, the OpenFX adapter) make them, and they say so through
// the suite below. A host that does not serve it, the proprietary one among
// them, hands 8-bit and deep worlds only, which rowbytes / width tells apart
// as it always has: a float world is never told by its row bytes.
#pragma once

#include <cstdint>

#include "sdk/effect_sdk.h"

#define kSplintraFloatWorldSuite "Splintra Float World Suite"
#define kSplintraFloatWorldSuiteVersion1 1

struct SplintraFloatWorldSuite1 {
    // Sets *is_float to whether world, one of the running command's, holds
    // float pixels; PF_Err_BAD_CALLBACK_PARAM for a null argument.
    PF_Err (*world_is_float)(const PF_EffectWorld *world, PF_Boolean *is_float);
};

namespace splintra {

// The three kinds of pixel a world can hold.
enum class PixelDepth : uint8_t { Eight, Deep, Float };

constexpr int32_t pixel_bytes(PixelDepth depth) {
    return depth == PixelDepth::Eight ? 4 : depth == PixelDepth::Deep ? 8 : 16;
}

}  // namespace splintra
