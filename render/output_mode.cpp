#include "render/output_mode.h"

#include "params/param_table.h"

namespace splintra {

namespace {

// The mask view's white is 32767 in deep frames, one below the grain's
// ceiling, and 1 in float ones.
template <class Pixel>
void show_mask_row(Pixel *row, const uint8_t *mask, int32_t width) {
    using C = typename Depth<Pixel>::Channel;
    constexpr C white = kFloat<Pixel> ? C{1} : static_cast<C>(Depth<Pixel>::kGateMax);
    for (int32_t x = 0; x < width; ++x) {
        const C v = mask[x] == 1 ? white : 0;
        Pixel p;
        p.alpha = white;
        p.red = p.green = p.blue = v;
        row[x] = p;
    }
}

// A select, not a branch: the mask can be as random as "Scatter" makes it.
// Spelt as an and with all ones or zero, since the compiler otherwise
// branches on the mask byte in deep frames.
template <class Pixel>
void corrupt_only_row(Pixel *row, const uint8_t *mask, int32_t width) {
    using Unit = PixelUnit<Pixel>;
    for (int32_t x = 0; x < width; ++x)
        store_unit(row[x], load_unit(row[x]) & all_if<Unit>(mask[x] == 1));
}

template <class Pixel>
void apply(const Frame &f, int32_t mode, RowRange rows) {
    if (mode == params::kShowMask)
        for (int32_t y = rows.begin; y < rows.end; ++y) show_mask_row(f.dst_row<Pixel>(y), f.mask_row(y), f.width);
    else if (mode == params::kCorruptOnly)
        for (int32_t y = rows.begin; y < rows.end; ++y)
            corrupt_only_row(f.dst_row<Pixel>(y), f.mask_row(y), f.width);
}

}  // namespace

void apply_output_mode(const Frame &f, int32_t output_mode, RowRange rows) {
    with_pixel(f, [&]<class Pixel> { apply<Pixel>(f, output_mode, rows); });
}

}  // namespace splintra
