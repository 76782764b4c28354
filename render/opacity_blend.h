#pragma once

#include <cstdint>

#include "render/frame.h"

namespace splintra {

// Mixes the output world back toward the untouched source, opacity in percent.
void opacity_blend(const Frame &f, int32_t opacity);

}  // namespace splintra
