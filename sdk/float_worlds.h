// The project's own addition to the host interface, no part of the host's
// SDK: worlds of 32-bit float channels (PF_PixelFloat, 16 bytes a pixel, the
// channels in the order of the other depths). Only the project's own hosts
// (the command line, the OpenFX and frei0r adapters) make them, and they say
// so through the suite below. A host that does not serve it, the proprietary
// one among them, hands 8-bit and deep worlds only, which rowbytes / width
// tells apart as it always has: a float world is never told by its row bytes.
// Version 2 also tells a world's depth outright and how its pixels lie, so
// an adapter hands over its host's own pictures rather than converted
// copies: red-first channels, rows stored bottom-up, rows wider than the
// picture (a window into a larger image).
#pragma once

#include <cstdint>

#include "sdk/effect_sdk.h"

#define kSplintraFloatWorldSuite "Splintra Float World Suite"
#define kSplintraFloatWorldSuiteVersion1 1

#define kSplintraFloatWorldSuiteVersion2 2

struct SplintraFloatWorldSuite1 {
    // Sets *is_float to whether world, one of the running command's, holds
    // float pixels; PF_Err_BAD_CALLBACK_PARAM for a null argument.
    PF_Err (*world_is_float)(const PF_EffectWorld *world, PF_Boolean *is_float);
};

enum { kSplintraChannelsArgb = 0, kSplintraChannelsRgba = 1 };

struct SplintraWorldLayout {
    // 8, 16 (the deep scale, 0..32768) or 32 (float); 0 when the host does
    // not say, and rowbytes / width then tells 8-bit from deep.
    A_long channel_bits;
    // kSplintraChannelsArgb, the order of PF_Pixel, or kSplintraChannelsRgba:
    // red, green, blue, alpha in memory (8-bit and float only).
    A_long channel_order;
    // The picture is stored bottom-up: data is its top row, and each row
    // below lies rowbytes lower in memory.
    PF_Boolean rows_up;
};

struct SplintraFloatWorldSuite2 {
    PF_Err (*world_is_float)(const PF_EffectWorld *world, PF_Boolean *is_float);
    // Sets *layout to how world, one of the running command's, lies;
    // PF_Err_BAD_CALLBACK_PARAM for a null argument.
    PF_Err (*world_layout)(const PF_EffectWorld *world, SplintraWorldLayout *layout);
};

namespace splintra {

// The three kinds of pixel a world can hold.
enum class PixelDepth : uint8_t { Eight, Deep, Float };

// Where a world's channels lie: the effect's own A, R, G, B, or R, G, B, A
// in memory (8-bit and float worlds only).
enum class PixelOrder : uint8_t { Argb, Rgba };

constexpr int32_t pixel_bytes(PixelDepth depth) {
    return depth == PixelDepth::Eight ? 4 : depth == PixelDepth::Deep ? 8 : 16;
}

}  // namespace splintra
