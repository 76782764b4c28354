// The table of pass kernels a frame runs, filled when its render starts for
// the level render_isa() gives: every pass with a build per level takes its
// kernel from here, so no pass asks the processor or branches on the level.
#pragma once

#include <cstdint>
#include <type_traits>

#include "render/block_transfer.h"
#include "render/cpu_features.h"
#include "render/frame.h"
#include "render/global_pixelate.h"
#include "render/grain_noise.h"
#include "render/opacity_blend.h"
#include "sdk/effect_sdk.h"

namespace splintra {

// A pass kernel's signature, the same for every pixel type.
using TransferFn = void (*)(const Frame &, const TransferSettings &, const BlockPlan &, RowRange rows);
using GrainFn = void (*)(const Frame &, const GrainSteps &, RowRange);
using BlendFn = void (*)(const Frame &, const BlendSteps &, RowRange);
using PixelateFn = void (*)(const Frame &, int32_t cell_size, RowStores, RowRange);

template <class Pixel>
struct PassKernels {
    TransferFn transfer_block;  // rows lie within the plan's rows
    GrainFn grain;
    BlendFn blend;
    PixelateFn pixelate;
};

// Of a set with a member per pixel type, Pixel's.
template <class Pixel, class Set>
constexpr auto &member_for(Set &set) {
    if constexpr (std::is_same_v<Pixel, PixelRgba8>)
        return set.eight_rgba;
    else if constexpr (std::is_same_v<Pixel, PixelRgbaFloat>)
        return set.floats_rgba;
    else if constexpr (kFloat<Pixel>)
        return set.floats;
    else if constexpr (kEight<Pixel>)
        return set.eight;
    else
        return set.deep;
}

// Builds of one thing for each pixel type: the effect's three depths, then
// the hosts' red-first orders of 8-bit and float pixels.
template <class T>
struct ByDepth {
    T eight, deep, floats, eight_rgba, floats_rgba;

    template <class Pixel>
    const T &of() const {
        return member_for<Pixel>(*this);
    }
};

// build.template operator()<Pixel>() for every pixel type, so a kernel's
// table is one line: every_pixel([]<class P> { return &kernel<P>; }).
template <class Build>
constexpr auto every_pixel(Build build) {
    return ByDepth<decltype(build.template operator()<PF_Pixel>())>{
        build.template operator()<PF_Pixel>(),   build.template operator()<PF_Pixel16>(),
        build.template operator()<PF_PixelFloat>(), build.template operator()<PixelRgba8>(),
        build.template operator()<PixelRgbaFloat>()};
}

struct Kernels {
    PassKernels<PF_Pixel> eight;
    PassKernels<PF_Pixel16> deep;
    PassKernels<PF_PixelFloat> floats;
    PassKernels<PixelRgba8> eight_rgba;
    PassKernels<PixelRgbaFloat> floats_rgba;

    template <class Pixel>
    const PassKernels<Pixel> &of() const {
        return member_for<Pixel>(*this);
    }
};

// The kernels of isa, which the machine must run.
Kernels kernels_for(Isa isa);

// Each pass's kernel at each level it is built for: the baseline in the
// pass's own file, the others in render/x86/<pass>_<level>.cpp, each file
// compiling its pass's loops for every pixel type under the level's target,
// or in render/wasm/<pass>_simd128.cpp for the WebAssembly build. A level
// without a build of a pass runs the level below's.
namespace kernels {
#define SPLINTRA_LEVEL_KERNELS(level)                  \
    extern const ByDepth<TransferFn> transfer_##level; \
    extern const ByDepth<GrainFn> grain_##level;       \
    extern const ByDepth<BlendFn> blend_##level;       \
    extern const ByDepth<PixelateFn> pixelate_##level;
SPLINTRA_LEVEL_KERNELS(baseline)
SPLINTRA_LEVEL_KERNELS(avx2)
SPLINTRA_LEVEL_KERNELS(avx512)
#undef SPLINTRA_LEVEL_KERNELS
extern const ByDepth<GrainFn> grain_simd128;
extern const ByDepth<BlendFn> blend_simd128;
}  // namespace kernels

}  // namespace splintra
