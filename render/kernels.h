// The table of pass kernels a frame runs, filled when its render starts for
// the level render_isa() gives: every pass with a build per level takes its
// kernel from here, so no pass asks the processor or branches on the level.
#pragma once

#include <cstdint>

#include "render/block_transfer.h"
#include "render/cpu_features.h"
#include "render/frame.h"
#include "render/global_pixelate.h"
#include "render/grain_noise.h"
#include "render/opacity_blend.h"
#include "sdk/effect_sdk.h"

namespace splintra {

template <class Pixel>
struct PassKernels {
    // rows lie within the plan's rows.
    void (*transfer_block)(const Frame &, const TransferSettings &, const BlockPlan &, RowRange rows);
    void (*grain)(const Frame &, const GrainSteps &, RowRange);
    void (*blend)(const Frame &, const BlendSteps &, RowRange);
    void (*pixelate)(const Frame &, int32_t cell_size, RowStores, RowRange);
};

struct Kernels {
    PassKernels<PF_Pixel> eight;
    PassKernels<PF_Pixel16> deep;
    PassKernels<PF_PixelFloat> floats;

    template <class Pixel>
    const PassKernels<Pixel> &of() const {
        if constexpr (kFloat<Pixel>)
            return floats;
        else if constexpr (sizeof(Pixel) == sizeof(PF_Pixel16))
            return deep;
        else
            return eight;
    }
};

// The kernels of isa, which the machine must run.
Kernels kernels_for(Isa isa);

// Each pass's kernel at each level it is built for: the baseline in the
// pass's own file, the others in render/x86/<pass>_<level>.cpp; each is
// instantiated for the three pixel types there. A level without a build of a
// pass runs the level below's.
namespace kernels {
#define SPLINTRA_LEVEL_KERNELS(level)                                                                  \
    template <class Pixel>                                                                             \
    void transfer_block_##level(const Frame &, const TransferSettings &, const BlockPlan &, RowRange); \
    template <class Pixel>                                                                             \
    void grain_##level(const Frame &, const GrainSteps &, RowRange);                                   \
    template <class Pixel>                                                                             \
    void blend_##level(const Frame &, const BlendSteps &, RowRange);                                   \
    template <class Pixel>                                                                             \
    void pixelate_##level(const Frame &, int32_t, RowStores, RowRange);
SPLINTRA_LEVEL_KERNELS(baseline)
SPLINTRA_LEVEL_KERNELS(avx2)
SPLINTRA_LEVEL_KERNELS(avx512)
#undef SPLINTRA_LEVEL_KERNELS
}  // namespace kernels

}  // namespace splintra
