#include "render/render.h"

#include <cstring>
#include <new>

#include "render/block_select.h"
#include "render/frame.h"
#include "render/frame_setup.h"
#include "render/global_pixelate.h"
#include "render/grain_noise.h"
#include "render/opacity_blend.h"
#include "render/output_mode.h"
#include "render/snapshot.h"

namespace splintra {

std::unique_ptr<uint8_t[]> allocate_mask(std::size_t bytes) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]());
}

namespace {

void pass_through_copy(const Frame &f) {
    const std::size_t row_bytes = static_cast<std::size_t>(f.width) * (f.deep ? 8 : 4);
    for (int32_t y = 0; y < f.height; ++y)
        std::memcpy(f.dst + y * f.dst_rowbytes, f.src + y * f.src_rowbytes, row_bytes);
}

}  // namespace

PF_Err render(const PF_InData *in_data, PF_ParamDef *const params[], PF_LayerDef *output,
              MaskAllocator make_mask) {
    const Snapshot s = take_snapshot(params);
    const int32_t seed = frame_seed(s, in_data->current_time, in_data->time_step);

    const A_long width = output->width, height = output->height;
    if (width < 0 || height < 0) return PF_Err_BAD_CALLBACK_PARAM;
    if (width == 0 || height == 0) return PF_Err_NONE;

    const bool deep = is_deep(output->rowbytes, width);
    const PF_LayerDef &source = params[0]->u.ld;
    if (!world_usable(*output, width, height, deep) || !world_usable(source, width, height, deep))
        return PF_Err_BAD_CALLBACK_PARAM;

    const PassSwitches run = pass_switches(s);
    std::unique_ptr<uint8_t[]> mask;
    if (run.output_mode) {
        mask = make_mask(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        // Delivering a plain frame when a mask view was asked for would hide the failure.
        if (!mask) return PF_Err_OUT_OF_MEMORY;
    }

    const Frame f{
        .src = reinterpret_cast<const std::byte *>(source.data),
        .src_rowbytes = source.rowbytes,
        .dst = reinterpret_cast<std::byte *>(output->data),
        .dst_rowbytes = output->rowbytes,
        .width = width,
        .height = height,
        .deep = deep,
        .mask = mask.get(),
    };

    // The mosaic overwrites every output pixel, so the copy would be wasted.
    const RowRange all{0, height};
    if (run.global_pixelate)
        global_pixelate(f, s.global_pix_size, all);
    else
        pass_through_copy(f);
    if (run.block_pass) block_pass(f, s, seed);
    if (run.grain_noise) grain_noise(f, seed, s.luminance_noise, s.chromatic_noise, all);
    if (run.opacity_blend) opacity_blend(f, s.opacity, all);
    if (run.output_mode) apply_output_mode(f, s.output_mode, all);
    return PF_Err_NONE;
}

}  // namespace splintra
