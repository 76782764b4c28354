#pragma once

#include <cstddef>
#include <memory>

#include "sdk/effect_sdk.h"

namespace splintra {

// Makes the zero-filled corruption mask, or returns null when it cannot.
using MaskAllocator = std::unique_ptr<uint8_t[]> (*)(std::size_t bytes);
std::unique_ptr<uint8_t[]> allocate_mask(std::size_t bytes);

// PF_Cmd_RENDER: one frame from params[0] into output.
PF_Err render(const PF_InData *in_data, PF_ParamDef *const params[], PF_LayerDef *output,
              MaskAllocator make_mask = allocate_mask);

}  // namespace splintra
