#pragma once

#include <cstdint>

#include "render/frame.h"
#include "render/snapshot.h"

namespace splintra {

// The block pass: decides every cell of the block grid in row-major order and
// re-draws each corrupted one from the source, marking the mask if present.
void block_pass(const Frame &f, const Snapshot &s, int32_t frame_seed);

}  // namespace splintra
