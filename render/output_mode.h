#pragma once

#include <cstdint>

#include "render/frame.h"

namespace splintra {

// "Show Mask" or "Corrupt Only" from the corruption mask, in rows; f.mask
// must be set.
void apply_output_mode(const Frame &f, int32_t output_mode, RowRange rows);

}  // namespace splintra
