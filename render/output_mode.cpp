#include "render/output_mode.h"

namespace splintra {

// Not written yet: the pass leaves the output world as it is.
void apply_output_mode(const Frame &, int32_t) {}

}  // namespace splintra
