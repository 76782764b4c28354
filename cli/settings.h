// The control values a render uses, from --set: applied to an effect
// instance before each frame, so every worker's instance gets the same
// values for the same frame whatever order the frames are rendered in.
#pragma once

#include <cstdint>

#include "cli/options.h"
#include "host/headless_host.h"

namespace splintra::cli {

// Sets every --set control on fx as it stands at `frame` (the frame index
// of the render); a bad name or value is a UsageError.
void apply_settings(host::Effect &fx, const Options &o, int64_t frame);

}  // namespace splintra::cli
