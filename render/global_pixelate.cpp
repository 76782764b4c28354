#include "render/global_pixelate.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace splintra {

namespace {

template <class Pixel>
Pixel cell_average(const Frame &f, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    // int32 is wide enough: 65535 x 128 x 128 (the largest valid cell) < 2^31.
    int32_t a = 0, r = 0, g = 0, b = 0;
    for (int32_t y = y0; y < y1; ++y) {
        const Pixel *row = f.src_row<Pixel>(y);
        for (int32_t x = x0; x < x1; ++x) {
            a += row[x].alpha;
            r += row[x].red;
            g += row[x].green;
            b += row[x].blue;
        }
    }
    const int32_t n = (x1 - x0) * (y1 - y0);
    using C = typename Depth<Pixel>::Channel;
    return {static_cast<C>(a / n), static_cast<C>(r / n), static_cast<C>(g / n), static_cast<C>(b / n)};
}

// Every row of a band of cells is the same, so the first is drawn cell by
// cell and the others are copies of it.
template <class Pixel>
void pixelate(const Frame &f, int32_t s) {
    const std::size_t row_bytes = static_cast<std::size_t>(f.width) * sizeof(Pixel);
    for (int32_t y0 = 0; y0 < f.height; y0 += s) {
        const int32_t y1 = std::min(y0 + s, f.height);
        Pixel *first = f.dst_row<Pixel>(y0);
        for (int32_t x0 = 0; x0 < f.width; x0 += s) {
            const int32_t x1 = std::min(x0 + s, f.width);
            std::fill(first + x0, first + x1, cell_average<Pixel>(f, x0, x1, y0, y1));
        }
        for (int32_t y = y0 + 1; y < y1; ++y) std::memcpy(f.dst_row<Pixel>(y), first, row_bytes);
    }
}

}  // namespace

void global_pixelate(const Frame &f, int32_t cell_size) {
    if (f.deep)
        pixelate<PF_Pixel16>(f, cell_size);
    else
        pixelate<PF_Pixel>(f, cell_size);
}

}  // namespace splintra
