#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "render/frame.h"
#include "sdk/effect_sdk.h"

namespace splintra {

// Makes the corruption mask's memory, or returns null when it cannot. Its
// bytes need no value: each band zeroes its own rows, in its own cache.
using MaskAllocator = std::unique_ptr<uint8_t[]> (*)(std::size_t bytes);
std::unique_ptr<uint8_t[]> allocate_mask(std::size_t bytes);

// What a render may use beyond the host's records.
struct RenderServices {
    // The host's iteration service, which runs the row bands on its threads;
    // null runs them one after another on the calling thread.
    const PF_Iterate8Suite1 *iterate = nullptr;
    MaskAllocator make_mask = allocate_mask;
    // The bands to render, in order, tiling the frame from row 0; empty picks
    // cache-sized bands. The bytes are the same for any split.
    std::span<const RowRange> bands = {};
    // The worlds' depth as the host says it (sdk/float_worlds.h); none: the
    // row bytes decide between 8-bit and deep.
    std::optional<PixelDepth> depth = {};
    // Both worlds' channel order, and which of them are stored bottom-up
    // (data the top row, the rows below at lower addresses).
    PixelOrder order = PixelOrder::Argb;
    bool source_rows_up = false, output_rows_up = false;
};

// PF_Cmd_RENDER: one frame from params[0] into output.
PF_Err render(const PF_InData *in_data, PF_ParamDef *const params[], PF_LayerDef *output,
              const RenderServices &services = {});

// The rows of each cache-sized band of a frame width pixels wide: whole rows
// of mosaic cells when the mosaic is on (mosaic_size above 0), whole rows of
// blocks where that keeps the band near its size.
int32_t band_height(int32_t width, PixelDepth depth, int32_t mosaic_size, int32_t block_size);

}  // namespace splintra
