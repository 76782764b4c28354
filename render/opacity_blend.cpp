#include "render/opacity_blend.h"

namespace splintra {

// Not written yet: the pass leaves the output world as it is.
void opacity_blend(const Frame &, int32_t) {}

}  // namespace splintra
