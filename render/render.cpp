#include "render/render.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "params/param_table.h"
#include "render/block_select.h"
#include "render/copy_bytes.h"
#include "render/frame_setup.h"
#include "render/global_pixelate.h"
#include "render/grain_noise.h"
#include "render/kernels.h"
#include "render/opacity_blend.h"
#include "render/output_mode.h"
#include "render/snapshot.h"

namespace splintra {

std::unique_ptr<uint8_t[]> allocate_mask(std::size_t bytes) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]);
}

// A band's output rows, its source rows and its mask stay in a core's own
// cache from the first pass to the last, beside the lines the cells fetch
// from far rows. Measured on 4K frames (1 MiB of cache per core), bands of
// 256 KiB of output ran fully corrupted frames up to a quarter faster than
// 512 KiB ones, the others alike.
constexpr std::size_t kBandBytes = 256 * 1024;

int32_t band_height(int32_t width, PixelDepth depth, int32_t mosaic_size, int32_t block_size) {
    const std::size_t row_bytes = static_cast<std::size_t>(std::max(width, 1)) * static_cast<std::size_t>(pixel_bytes(depth));
    const int32_t rows = static_cast<int32_t>(std::clamp<std::size_t>(kBandBytes / row_bytes, 1, INT32_MAX));
    const auto whole = [rows](int32_t unit) { return std::max(unit, rows / unit * unit); };
    // A band that cuts a row of mosaic cells sums all their source rows for
    // its few rows, so bands always hold whole rows of cells.
    if (mosaic_size > 1) return whole(mosaic_size);
    // Along block rows no cell is set up twice; that is worth a band a few
    // times larger, not more.
    if (block_size > 1 && block_size <= rows * 4) return whole(block_size);
    return rows;
}

namespace {

// Everything a band reads, shared by all bands of one frame.
struct FrameWork {
    Frame f;
    const Kernels &kernels;
    const Snapshot &s;
    int32_t seed;
    PassSwitches run;
    bool copy;
    const BlockPlans &blocks;
    std::span<const RowRange> given;  // empty: bands of `height` rows
    int32_t height;

    A_long band_count() const {
        return given.empty() ? (f.height - 1) / height + 1 : static_cast<A_long>(given.size());
    }
    RowRange band(A_long i) const {
        if (!given.empty()) return given[static_cast<std::size_t>(i)];
        const int32_t begin = static_cast<int32_t>(i) * height;
        return {begin, begin + std::min(height, f.height - begin)};
    }
};

// In the output's memory order: rows copied from the last in memory to the
// first ran half as fast again (a picture stored bottom-up, walked from its
// top row down).
void pass_through_copy(const Frame &f, RowRange rows) {
    const std::size_t row_bytes = static_cast<std::size_t>(f.width) * static_cast<std::size_t>(pixel_bytes(f.depth));
    const auto copy = [&](int32_t y) {
        copy_bytes(f.dst + y * f.dst_rowbytes, f.src + y * f.src_rowbytes, row_bytes);
    };
    if (f.dst_rowbytes >= 0)
        for (int32_t y = rows.begin; y < rows.end; ++y) copy(y);
    else
        for (int32_t y = rows.end - 1; y >= rows.begin; --y) copy(y);
}

// Every pass in order over one band's rows. Nothing a band writes is read by
// another: blocks read only the source, and each pass reads only its own
// output rows.
void render_band(const FrameWork &w, RowRange rows) {
    const Frame &f = w.f;
    const Kernels &k = w.kernels;
    const Snapshot &s = w.s;
    if (f.mask != nullptr)
        std::memset(f.mask_row(rows.begin), 0, static_cast<std::size_t>(rows.end - rows.begin) * f.width);
    // The mosaic overwrites every output pixel, so the copy would be wasted,
    // and with no pass after it the rows it repeats go past the cache. Grain
    // or opacity with nothing drawn before them read the source in place of
    // its copy, which saves a pass over the band.
    const bool last = !w.run.block_pass && !w.run.grain_noise && !w.run.opacity_blend && !w.run.output_mode;
    const bool first_reads_source = w.copy && !w.run.global_pixelate && !w.run.block_pass;
    const bool grain_reads_source = first_reads_source && w.run.grain_noise;
    const bool opacity_reads_source = first_reads_source && !w.run.grain_noise && w.run.opacity_blend;
    if (w.run.global_pixelate)
        global_pixelate(f, k, s.global_pix_size, last ? RowStores::Streamed : RowStores::Cached, rows);
    else if (w.copy && !grain_reads_source && !opacity_reads_source)
        pass_through_copy(f, rows);
    if (w.run.block_pass) transfer_blocks(f, k, w.blocks, rows);
    if (grain_reads_source)
        grain_noise_from_source(f, k, w.seed, s.luminance_noise, s.chromatic_noise, rows);
    else if (w.run.grain_noise)
        grain_noise(f, k, w.seed, s.luminance_noise, s.chromatic_noise, rows);
    if (opacity_reads_source)
        opacity_blend_from_source(f, k, s.opacity, rows);
    else if (w.run.opacity_blend)
        opacity_blend(f, k, s.opacity, rows);
    if (w.run.output_mode) apply_output_mode(f, s.output_mode, rows);
}

PF_Err run_band(void *refcon, A_long /*thread_index*/, A_long i, A_long /*iterations*/) noexcept {
    const FrameWork &w = *static_cast<const FrameWork *>(refcon);
    render_band(w, w.band(i));
    return PF_Err_NONE;
}

struct PlanWork {
    const Frame &f;
    BlockPlans &blocks;
};

PF_Err run_plan_chunk(void *refcon, A_long /*thread_index*/, A_long i, A_long /*iterations*/) noexcept {
    const PlanWork &w = *static_cast<const PlanWork *>(refcon);
    plan_blocks(w.f, w.blocks, i);
    return PF_Err_NONE;
}

using Iteration = PF_Err (*)(void *refcon, A_long thread_index, A_long i, A_long iterations);

// On the host's threads when it offers them, else in order on this one.
PF_Err for_each(const PF_Iterate8Suite1 *iterate, A_long n, void *refcon, Iteration fn) {
    if (iterate != nullptr && n > 1) return iterate->iterate_generic(n, refcon, fn);
    for (A_long i = 0; i < n; ++i)
        if (const PF_Err err = fn(refcon, 0, i, n)) return err;
    return PF_Err_NONE;
}

}  // namespace

PF_Err render(const PF_InData *in_data, PF_ParamDef *const params[], PF_LayerDef *output,
              const RenderServices &services) {
    const Snapshot s = take_snapshot(params);
    const int32_t seed = frame_seed(s, in_data->current_time, in_data->time_step);

    const A_long width = output->width, height = output->height;
    if (width < 0 || height < 0) return PF_Err_BAD_CALLBACK_PARAM;
    if (width == 0 || height == 0) return PF_Err_NONE;

    const PixelDepth depth =
        services.depth.value_or(is_deep(output->rowbytes, width) ? PixelDepth::Deep : PixelDepth::Eight);
    if (services.order == PixelOrder::Rgba && depth == PixelDepth::Deep) return PF_Err_BAD_CALLBACK_PARAM;
    const PF_LayerDef &source = params[0]->u.ld;
    if (!world_usable(*output, width, height, depth) || !world_usable(source, width, height, depth))
        return PF_Err_BAD_CALLBACK_PARAM;

    PassSwitches run = pass_switches(s);
    std::unique_ptr<uint8_t[]> mask;
    if (run.output_mode) {
        mask = services.make_mask(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        // Delivering a plain frame when a mask view was asked for would hide the failure.
        if (!mask) return PF_Err_OUT_OF_MEMORY;
    }
    // The mask view replaces every pixel: of the passes only the block pass,
    // which marks the mask, still shows.
    const bool copy = s.output_mode != params::kShowMask;
    if (!copy) run.global_pixelate = run.grain_noise = run.opacity_blend = false;

    // A picture stored bottom-up is walked from its top row down by a
    // negative step, so row 0 is the top row in every host.
    const auto step = [](A_long rowbytes, bool up) {
        return up ? -std::ptrdiff_t{rowbytes} : std::ptrdiff_t{rowbytes};
    };
    const Frame f{
        .src = reinterpret_cast<const std::byte *>(source.data),
        .src_rowbytes = step(source.rowbytes, services.source_rows_up),
        .dst = reinterpret_cast<std::byte *>(output->data),
        .dst_rowbytes = step(output->rowbytes, services.output_rows_up),
        .width = width,
        .height = height,
        .depth = depth,
        .mask = mask.get(),
        .order = services.order,
    };

    // Every cell is decided before any band draws, since a jittered cell can
    // reach into the bands above and below its own.
    BlockPlans blocks{};
    if (run.block_pass) {
        if (!prepare_blocks(f, s, seed, blocks)) return PF_Err_OUT_OF_MEMORY;
        PlanWork plan{f, blocks};
        if (const PF_Err err = for_each(services.iterate, plan_chunks(blocks), &plan, &run_plan_chunk)) return err;
    }

    const int32_t band_rows =
        band_height(width, depth, run.global_pixelate ? s.global_pix_size : 0, run.block_pass ? s.block_size : 0);
    // The processor is asked once a frame, here; every band runs these kernels.
    const Kernels kernels = kernels_for(render_isa());
    FrameWork work{.f = f, .kernels = kernels, .s = s, .seed = seed, .run = run, .copy = copy, .blocks = blocks,
                   .given = services.bands, .height = band_rows};
    return for_each(services.iterate, work.band_count(), &work, &run_band);
}

}  // namespace splintra
