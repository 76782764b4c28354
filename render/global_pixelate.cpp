#include "render/global_pixelate.h"

namespace splintra {

// Not written yet: the pass leaves the output world as it is.
void global_pixelate(const Frame &, int32_t) {}

}  // namespace splintra
