// The mosaic's loops, compiled for each level by the files that include them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

#include "params/param_table.h"
#include "render/copy_bytes.h"
#include "render/frame.h"
#include "render/global_pixelate.h"
#include "render/stream_store.h"

namespace splintra::loops {

// A band's cells are summed a chunk of whole cells at a time, column by
// column, so each source row is read once, in order, by a loop long enough
// to vectorise. A chunk holds at least one cell of the largest valid size.
constexpr int32_t kChunkColumns = 256;
static_assert(params::kTable[params::kGlobalPixSize].valid_max <= kChunkColumns);

// Column sums channel by channel, in the pixels' own channel order: all four
// channels are summed alike, so a row is one run of channels, a loop that
// vectorises without taking pixels apart. 8-bit sums fit 16 bits (128 rows
// of 255), twice as many to a register; deep ones 32 (128 rows of 65535).
// Float ones are doubles, and the average is rounded once, not truncated.
template <class Pixel>
using ColumnSum =
    std::conditional_t<kFloat<Pixel>, double, std::conditional_t<sizeof(Pixel) == 4, uint16_t, int32_t>>;
template <class Pixel>
using CellSum = std::conditional_t<kFloat<Pixel>, double, int32_t>;
constexpr int32_t kMaxCell = params::kTable[params::kGlobalPixSize].valid_max;
static_assert(kMaxCell * 255 <= std::numeric_limits<uint16_t>::max());
static_assert(int64_t{kMaxCell} * 65535 <= std::numeric_limits<int32_t>::max());

template <class Pixel>
const typename Depth<Pixel>::Channel *source_channels(const Frame &f, int32_t y) {
    return reinterpret_cast<const typename Depth<Pixel>::Channel *>(f.src + y * f.src_rowbytes);
}

// sums[4 * (x - c0) + i] becomes the sum of channel i of column x over source rows [y0, y1).
template <class Pixel>
void sum_columns(const Frame &f, int32_t y0, int32_t y1, int32_t c0, int32_t c1, ColumnSum<Pixel> *sums) {
    const int32_t n = 4 * (c1 - c0);
    std::fill(sums, sums + n, ColumnSum<Pixel>{0});
    for (int32_t y = y0; y < y1; ++y) {
        const auto *row = source_channels<Pixel>(f, y) + 4 * c0;
        for (int32_t i = 0; i < n; ++i) sums[i] = static_cast<ColumnSum<Pixel>>(sums[i] + row[i]);
    }
}

// The average of a cell n_columns wide and rows high from its column sums;
// int32 is wide enough: 65535 x 128 x 128 (the largest valid cell) < 2^31.
template <class Pixel>
Pixel cell_average(const ColumnSum<Pixel> *columns, int32_t n_columns, int32_t rows) {
    CellSum<Pixel> t[4] = {};
    for (int32_t i = 0; i < n_columns; ++i)
        for (int c = 0; c < 4; ++c) t[c] += columns[4 * i + c];
    const int32_t n = n_columns * rows;
    typename Depth<Pixel>::Channel average[4];
    for (int c = 0; c < 4; ++c) {
        average[c] = static_cast<typename Depth<Pixel>::Channel>(t[c] / static_cast<CellSum<Pixel>>(n));
        if constexpr (kFloat<Pixel>) average[c] = canonical(average[c]);
    }
    Pixel p;
    std::memcpy(&p, average, sizeof p);
    return p;
}

// Every row of a band of cells is the same, so the first in range is drawn
// cell by cell and the others are copies of it. s is at most kChunkColumns.
template <class Pixel>
void pixelate(const Frame &f, int32_t s, RowStores stores, RowRange rows) {
    const std::size_t row_bytes = static_cast<std::size_t>(f.width) * sizeof(Pixel);
    const int32_t chunk = s * (kChunkColumns / s);
    ColumnSum<Pixel> sums[4 * kChunkColumns];
    for (int32_t y0 = rows.begin - rows.begin % s; y0 < rows.end; y0 += s) {
        const int32_t y1 = std::min(y0 + s, f.height);
        const int32_t top = std::max(y0, rows.begin), bottom = std::min(y1, rows.end);
        Pixel *first = f.dst_row<Pixel>(top);
        for (int32_t c0 = 0, c1; c0 < f.width; c0 = c1) {
            c1 = c0 + std::min(chunk, f.width - c0);
            sum_columns<Pixel>(f, y0, y1, c0, c1, sums);
            for (int32_t x0 = c0, x1; x0 < c1; x0 = x1) {
                x1 = x0 + std::min(s, c1 - x0);
                std::fill(first + x0, first + x1, cell_average<Pixel>(sums + 4 * (x0 - c0), x1 - x0, y1 - y0));
            }
        }
        const auto *from = reinterpret_cast<const std::byte *>(first);
        for (int32_t y = top + 1; y < bottom; ++y) {
            auto *to = reinterpret_cast<std::byte *>(f.dst_row<Pixel>(y));
            if (stores == RowStores::Streamed)
                copy_streaming(to, from, row_bytes);
            else
                copy_bytes(to, from, row_bytes);
        }
    }
    if (stores == RowStores::Streamed) finish_streaming();
}

}  // namespace splintra::loops
