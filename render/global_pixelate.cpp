#include "render/global_pixelate.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "params/param_table.h"

namespace splintra {

namespace {

// A band's cells are summed a chunk of whole cells at a time, column by
// column, so each source row is read once, in order, by a loop long enough
// to vectorise. A chunk holds at least one cell of the largest valid size.
constexpr int32_t kChunkColumns = 256;
static_assert(params::kTable[params::kGlobalPixSize].valid_max <= kChunkColumns);

// int32 is wide enough: 65535 x 128 x 128 (the largest valid cell) < 2^31.
struct Sums {
    int32_t a, r, g, b;
};

// sums[x - c0] becomes the sum of column x over source rows [y0, y1).
template <class Pixel>
void sum_columns(const Frame &f, int32_t y0, int32_t y1, int32_t c0, int32_t c1, Sums *sums) {
    std::fill(sums, sums + (c1 - c0), Sums{});
    for (int32_t y = y0; y < y1; ++y) {
        const Pixel *row = f.src_row<Pixel>(y);
        for (int32_t x = c0; x < c1; ++x) {
            Sums &s = sums[x - c0];
            s.a += row[x].alpha;
            s.r += row[x].red;
            s.g += row[x].green;
            s.b += row[x].blue;
        }
    }
}

// The average of a cell n_columns wide and rows high from its column sums.
template <class Pixel>
Pixel cell_average(const Sums *columns, int32_t n_columns, int32_t rows) {
    Sums t{};
    for (int32_t i = 0; i < n_columns; ++i) {
        t.a += columns[i].a;
        t.r += columns[i].r;
        t.g += columns[i].g;
        t.b += columns[i].b;
    }
    const int32_t n = n_columns * rows;
    using C = typename Depth<Pixel>::Channel;
    return {static_cast<C>(t.a / n), static_cast<C>(t.r / n), static_cast<C>(t.g / n), static_cast<C>(t.b / n)};
}

// Every row of a band of cells is the same, so the first in range is drawn
// cell by cell and the others are copies of it. s is at most kChunkColumns.
template <class Pixel>
void pixelate(const Frame &f, int32_t s, RowRange rows) {
    const std::size_t row_bytes = static_cast<std::size_t>(f.width) * sizeof(Pixel);
    const int32_t chunk = s * (kChunkColumns / s);
    Sums sums[kChunkColumns];
    for (int32_t y0 = rows.begin - rows.begin % s; y0 < rows.end; y0 += s) {
        const int32_t y1 = std::min(y0 + s, f.height);
        const int32_t top = std::max(y0, rows.begin), bottom = std::min(y1, rows.end);
        Pixel *first = f.dst_row<Pixel>(top);
        for (int32_t c0 = 0, c1; c0 < f.width; c0 = c1) {
            c1 = c0 + std::min(chunk, f.width - c0);
            sum_columns<Pixel>(f, y0, y1, c0, c1, sums);
            for (int32_t x0 = c0, x1; x0 < c1; x0 = x1) {
                x1 = x0 + std::min(s, c1 - x0);
                std::fill(first + x0, first + x1, cell_average<Pixel>(sums + (x0 - c0), x1 - x0, y1 - y0));
            }
        }
        for (int32_t y = top + 1; y < bottom; ++y) std::memcpy(f.dst_row<Pixel>(y), first, row_bytes);
    }
}

// The column sums widen channels to 32 bits: eight lanes or sixteen to a
// register rather than four.
template <class Pixel>
SPLINTRA_AVX2 void pixelate_avx2(const Frame &f, int32_t s, RowRange rows) {
    pixelate<Pixel>(f, s, rows);
}

template <class Pixel>
SPLINTRA_AVX512 void pixelate_avx512(const Frame &f, int32_t s, RowRange rows) {
    pixelate<Pixel>(f, s, rows);
}

template <class Pixel>
void pixelate_for(const Frame &f, int32_t s, Isa isa, RowRange rows) {
    if (isa == Isa::Avx512)
        pixelate_avx512<Pixel>(f, s, rows);
    else if (isa == Isa::Avx2)
        pixelate_avx2<Pixel>(f, s, rows);
    else
        pixelate<Pixel>(f, s, rows);
}

}  // namespace

void global_pixelate(const Frame &f, int32_t cell_size, Isa isa, RowRange rows) {
    if (rows.begin >= rows.end) return;
    if (f.deep)
        pixelate_for<PF_Pixel16>(f, cell_size, isa, rows);
    else
        pixelate_for<PF_Pixel>(f, cell_size, isa, rows);
}

void global_pixelate(const Frame &f, int32_t cell_size, RowRange rows) {
    global_pixelate(f, cell_size, machine_isa(), rows);
}

}  // namespace splintra
