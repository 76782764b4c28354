/*
 * Reads a display matrix as a turn by a multiple of 90 degrees, mirrored or not, and applies such
 * a turn to a picture. Other angles give nullopt. The caller sizes dst: width and height trade
 * places when swap is set.
 */
#include "cli/orientation.h"

extern "C" {
#include <libavutil/display.h>
}

#include <cmath>

namespace splintra::cli {

std::optional<Turn> turn_of(const int32_t *m) {
    const double angle = av_display_rotation_get(m);
    if (std::isnan(angle)) return std::nullopt;
    // The clockwise turn that shows the frame, 0 <= theta < 360.
    double theta = -std::round(angle);
    // An angle of 90 makes theta -90; the floor is then -1 and theta becomes 270.
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    // A mirror image shows in the signs of the matrix's first column and its diagonal.
    if (std::fabs(theta - 90) < 1) return m[3] > 0 ? Turn{true, false, false} : Turn{true, false, true};
    if (std::fabs(theta - 180) < 1) return Turn{false, m[0] < 0, m[4] < 0};
    if (std::fabs(theta - 270) < 1) return m[3] < 0 ? Turn{true, true, true} : Turn{true, true, false};
    if (std::fabs(theta) < 1) return Turn{false, false, m[4] < 0};
    return std::nullopt;
}

namespace {

template <typename Pixel>
void turn_pixels(const host::World &src, host::World &dst, Turn t) {
    const int32_t w = src.width(), h = src.height();
    for (int32_t y = 0; y < dst.height(); ++y) {
        auto *out = reinterpret_cast<Pixel *>(dst.row(y));
        for (int32_t x = 0; x < dst.width(); ++x) {
            // Flips act on source coordinates, after the swap. With swap and flip_y on a 640x480
            // source, output (0, 0) reads u 0, v 479: the bottom left corner moves to the top
            // left, a clockwise turn.
            int32_t u = t.swap ? y : x, v = t.swap ? x : y;
            if (t.flip_x) u = w - 1 - u;
            if (t.flip_y) v = h - 1 - v;
            out[x] = reinterpret_cast<const Pixel *>(src.row(v))[u];
        }
    }
}

}  // namespace

void turn(const host::World &src, host::World &dst, Turn t) {
    if (src.is_float())
        turn_pixels<PF_PixelFloat>(src, dst, t);
    else if (src.deep())
        turn_pixels<PF_Pixel16>(src, dst, t);
    else
        turn_pixels<PF_Pixel>(src, dst, t);
}

}  // namespace splintra::cli
