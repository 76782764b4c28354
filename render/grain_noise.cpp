#include "render/grain_noise.h"

namespace splintra {

// Not written yet: the pass leaves the output world as it is.
void grain_noise(const Frame &, int32_t, int32_t, int32_t) {}

}  // namespace splintra
