#include "render/block_select.h"

namespace splintra {

// Not written yet: the pass leaves the output world as it is.
void block_pass(const Frame &, const Snapshot &, int32_t) {}

}  // namespace splintra
