#include "render/global_pixelate.h"

#include <algorithm>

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

template <class Pixel>
void fill_cell(const Frame &f, int32_t x0, int32_t x1, int32_t y0, int32_t y1, Pixel value) {
    for (int32_t y = y0; y < y1; ++y) std::fill(f.dst_row<Pixel>(y) + x0, f.dst_row<Pixel>(y) + x1, value);
}

template <class Pixel>
void pixelate(const Frame &f, int32_t s) {
    for (int32_t y0 = 0; y0 < f.height; y0 += s) {
        const int32_t y1 = std::min(y0 + s, f.height);
        for (int32_t x0 = 0; x0 < f.width; x0 += s) {
            const int32_t x1 = std::min(x0 + s, f.width);
            fill_cell(f, x0, x1, y0, y1, cell_average<Pixel>(f, x0, x1, y0, y1));
        }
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
