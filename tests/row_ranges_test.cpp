// Each pass run on a range of rows must write in those rows exactly what its
// whole-frame run writes there, and nothing outside them: a frame rendered
// as bands of rows, in any split, then matches the whole-frame render.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "params/param_table.h"
#include "render/block_transfer.h"
#include "render/global_pixelate.h"
#include "render/grain_noise.h"
#include "render/kernels.h"
#include "render/opacity_blend.h"
#include "render/output_mode.h"
#include "tests/render_support.h"
#include "tests/test_support.h"

namespace {

using namespace splintra;
using splintra::host::World;
using splintra::testing::copy_of;

constexpr int32_t kWidth = 37, kHeight = 29;

// Bands of 1, 2 and 5 rows, and uneven bands with empty ones among them.
std::vector<std::vector<RowRange>> splits() {
    std::vector<std::vector<RowRange>> all;
    for (const int32_t band : {1, 2, 5}) {
        std::vector<RowRange> split;
        for (int32_t y = 0; y < kHeight; y += band) split.push_back({y, std::min(y + band, kHeight)});
        all.push_back(split);
    }
    const int32_t uneven[] = {0, 3, 1, 0, 11, 2, 7, 4};
    std::vector<RowRange> split;
    for (int32_t y = 0, i = 0; y < kHeight; ++i) {
        const int32_t end = std::min(y + uneven[i % std::size(uneven)], kHeight);
        split.push_back({y, end});
        y = end;
    }
    split.push_back({kHeight, kHeight});
    all.push_back(split);
    return all;
}

// A mask as earlier cells might have left it: some bytes 1, some other values.
std::vector<uint8_t> start_mask() {
    std::vector<uint8_t> mask(kWidth * kHeight);
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<uint8_t>(i * 37 % 7 < 3 ? 1 : i % 3 * 127);
    return mask;
}

using Pass = std::function<void(const Frame &, RowRange)>;

struct Result {
    World out;
    std::vector<uint8_t> mask;
};

Result run(const World &src, const World &start, const Pass &pass, RowRange rows) {
    Result r{copy_of(start), start_mask()};
    Frame f = splintra::testing::frame_of(src, r.out);
    f.mask = r.mask.data();
    pass(f, rows);
    return r;
}

// Each range alone on a fresh copy, so a write outside it shows rather than
// being overwritten by the next band.
void expect_rows_as_whole(const World &src, const World &start, const Pass &pass) {
    const Result whole = run(src, start, pass, {0, kHeight});
    for (const std::vector<RowRange> &split : splits())
        for (const RowRange rows : split) {
            SCOPED_TRACE(::testing::Message() << "rows " << rows.begin << " to " << rows.end);
            const Result part = run(src, start, pass, rows);
            Result want{copy_of(start), start_mask()};
            for (int32_t y = rows.begin; y < rows.end; ++y) {
                std::memcpy(want.out.row(y), whole.out.row(y), static_cast<std::size_t>(start.rowbytes()));
                std::copy_n(whole.mask.begin() + y * kWidth, kWidth, want.mask.begin() + y * kWidth);
            }
            ASSERT_EQ(std::memcmp(part.out.bytes(), want.out.bytes(), start.size_bytes()), 0);
            ASSERT_EQ(part.mask, want.mask);
        }
}

TransferSettings transfer_of(int32_t pattern, int32_t pixelate, int32_t decay, bool split) {
    Snapshot s = splintra::testing::default_snapshot();
    s.block_size = 16;
    s.fill_pattern = pattern;
    s.fill_density = 60;
    s.pixelate_blocks = pixelate;
    s.edge_decay = decay;
    s.rgb_split = split;
    s.split[0] = {10, 0};
    s.split[1] = {-7, 3};
    s.split[2] = {0, -40};
    return transfer_settings(s, 4711);
}

BlockPlan plan(int32_t row, int32_t column, int32_t x0, int32_t y0, int32_t size, bool swap, int32_t a, int32_t b) {
    return {.cell_row = row, .cell_column = column, .x0 = x0, .y0 = y0, .x1 = std::min(x0 + size, kWidth),
            .y1 = std::min(y0 + size, kHeight), .swap = swap, .dx = swap ? 0 : a, .dy = swap ? 0 : b,
            .source_x = swap ? a : 0, .source_y = swap ? b : 0};
}

// Jittered cells that overlap each other and cross every band border, one
// cut by the frame's corner: a band must draw them in the same order.
const BlockPlan kPlans[] = {
    plan(0, 0, 0, 0, 16, false, 3, -2),     plan(0, 1, 13, 3, 16, true, 0, 16),
    plan(1, 0, 4, 11, 16, false, -9, 30),   plan(1, 1, 25, 17, 16, true, 16, 0),
    plan(1, 2, 30, 20, 16, false, 1000, 0),
};

Pass transfer_pass(const Kernels &k, TransferSettings t) {
    return [k, t](const Frame &f, RowRange rows) {
        for (const BlockPlan &p : kPlans)
            with_pixel(f, [&]<class Pixel> { transfer_block<Pixel>(f, k, t, p, rows); });
    };
}

struct PassCase {
    const char *name;
    Pass pass;
};

// Each with the kernels of one level.
std::vector<PassCase> passes(const Kernels &k) {
    const auto mosaic = [k](int32_t size) {
        return [k, size](const Frame &f, RowRange r) { global_pixelate(f, k, size, RowStores::Cached, r); };
    };
    return {
        {"mosaic of 3", mosaic(3)},
        {"mosaic of 8", mosaic(8)},
        {"mosaic of 128", mosaic(128)},
        {"solid blocks", transfer_pass(k, transfer_of(params::kSolid, 0, 0, false))},
        {"scatter blocks, split", transfer_pass(k, transfer_of(params::kScatter, 0, 0, true))},
        {"solid blocks, faded", transfer_pass(k, transfer_of(params::kSolid, 0, 100, false))},
        {"diamond blocks, pixelated, split, faded", transfer_pass(k, transfer_of(params::kDiamond, 40, 50, true))},
        {"grain", [k](const Frame &f, RowRange r) { grain_noise(f, k, 42, 60, 30, r); }},
        {"opacity", [k](const Frame &f, RowRange r) { opacity_blend(f, k, 30, r); }},
        {"show mask", [](const Frame &f, RowRange r) { apply_output_mode(f, params::kShowMask, r); }},
        {"corrupt only", [](const Frame &f, RowRange r) { apply_output_mode(f, params::kCorruptOnly, r); }},
    };
}

TEST(RowRanges, EachPassWritesItsRowsAsTheWholeFrameDoes) {
    for (const bool deep : {false, true}) {
        const World src = splintra::testing::busy_world(kWidth, kHeight, deep, 12, 1);
        const World start = splintra::testing::busy_world(kWidth, kHeight, deep, 12, 2);
        for (const Isa isa : splintra::testing::runnable_isas())
            for (const PassCase &c : passes(kernels_for(isa))) {
                SCOPED_TRACE(::testing::Message() << (deep ? "deep, " : "8-bit, ") << isa_name(isa) << ", " << c.name);
                expect_rows_as_whole(src, start, c.pass);
                if (::testing::Test::HasFatalFailure()) return;
            }
    }
}

}  // namespace
