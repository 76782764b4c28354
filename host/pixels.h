// The conversions between a host's pictures (RGBA, 8-bit or 16-bit
// 0..65535, rows top-down or bottom-up) and the effect's worlds (alpha
// first, 8-bit or deep 0..32768), shared by the adapters, with the rows
// spread over whatever threads run the adapter's render.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "host/services.h"
#include "host/thread_pool.h"
#include "sdk/effect_sdk.h"
#include "sdk/float_worlds.h"

namespace splintra::host {

// One row of n pixels. 8-bit and float values are the same on both sides
// (float bits are moved as they are); 16-bit ones go through host::rescale.
// The 8-bit ones may convert in place (src == dst); the others may not
// overlap.
void rgba8_to_world(const uint8_t *src, PF_Pixel *dst, int32_t n);
void world_to_rgba8(const PF_Pixel *src, uint8_t *dst, int32_t n);
void rgba16_to_world(const uint16_t *src, PF_Pixel16 *dst, int32_t n);
void world_to_rgba16(const PF_Pixel16 *src, uint16_t *dst, int32_t n);
void rgbaf_to_world(const float *src, PF_PixelFloat *dst, int32_t n);
void world_to_rgbaf(const PF_PixelFloat *src, float *dst, int32_t n);

// A host's picture: the address of its top row (the effect's row 0) and
// the bytes from one row to the one below, negative for pictures stored
// bottom-up.
struct HostRows {
    std::byte *top;
    std::ptrdiff_t step;
    std::byte *row(int32_t y) const { return top + static_cast<std::ptrdiff_t>(y) * step; }
};

// Who runs a conversion's runs of rows: the iteration suite's shape, fn for
// every i in [0, iterations). Null run converts every row on this thread.
struct RowSpread {
    HostServices::Runner run = nullptr;
    void *context = nullptr;
};
// The runs on a pool of the host core's.
RowSpread spread_on(ThreadPool &pool);

// Calls f(first, end) over runs of rows tiling [0, rows), spread as given.
template <class F>
void for_rows(const RowSpread &spread, int32_t rows, F &&f) {
    constexpr int32_t kRun = 32;
    struct Job {
        F *f;
        int32_t rows;
    } job{&f, rows};
    const auto item = [](void *refcon, A_long, A_long i, A_long) -> PF_Err {
        const Job &j = *static_cast<const Job *>(refcon);
        const int32_t first = static_cast<int32_t>(i) * kRun;
        (*j.f)(first, j.rows - first < kRun ? j.rows : first + kRun);
        return PF_Err_NONE;
    };
    // Spelt so that no sum passes the largest int32 for the tallest picture.
    const A_long runs = rows > 0 ? (rows - 1) / kRun + 1 : 0;
    if (spread.run != nullptr && runs > 1)
        spread.run(spread.context, runs, &job, item);
    else
        for (A_long i = 0; i < runs; ++i) item(&job, 0, i, runs);
}

// A whole picture of world's size into world, and back; deep worlds take
// 16-bit pictures, float worlds 32-bit float ones. from_world may write
// over world's own memory when the picture is 8-bit and has the world's
// layout.
void to_world(HostRows from, PF_LayerDef &world, PixelDepth depth, const RowSpread &spread);
void from_world(const PF_LayerDef &world, PixelDepth depth, HostRows to, const RowSpread &spread);

}  // namespace splintra::host
