#include "cli/image.h"

#include <cstddef>

namespace splintra::cli {

namespace {

uint32_t sample_max(int bits) { return bits == 16 ? kMax16 : kMax8; }

// Fills every pixel of the world from the picture's samples, channel order
// turned from RGBA to the host's ARGB.
template <typename Pixel, typename Channel>
void fill_world(const Image &image, host::World &world, uint32_t from_max, uint32_t to_max) {
    const uint16_t *s = image.rgba.data();
    for (int32_t y = 0; y < image.height; ++y) {
        auto *px = reinterpret_cast<Pixel *>(world.row(y));
        for (int32_t x = 0; x < image.width; ++x, s += 4)
            px[x] = {static_cast<Channel>(rescale(s[3], from_max, to_max)),
                     static_cast<Channel>(rescale(s[0], from_max, to_max)),
                     static_cast<Channel>(rescale(s[1], from_max, to_max)),
                     static_cast<Channel>(rescale(s[2], from_max, to_max))};
    }
}

template <typename Pixel>
void fill_image(const host::World &world, Image &image, uint32_t from_max, uint32_t to_max) {
    uint16_t *s = image.rgba.data();
    for (int32_t y = 0; y < image.height; ++y) {
        const auto *px = reinterpret_cast<const Pixel *>(world.row(y));
        for (int32_t x = 0; x < image.width; ++x, s += 4) {
            s[0] = static_cast<uint16_t>(rescale(px[x].red, from_max, to_max));
            s[1] = static_cast<uint16_t>(rescale(px[x].green, from_max, to_max));
            s[2] = static_cast<uint16_t>(rescale(px[x].blue, from_max, to_max));
            s[3] = static_cast<uint16_t>(rescale(px[x].alpha, from_max, to_max));
        }
    }
}

}  // namespace

host::World to_world(const Image &image, bool deep) {
    host::World world(image.width, image.height, deep);
    const uint32_t from_max = sample_max(image.bits);
    if (deep)
        fill_world<PF_Pixel16, A_u_short>(image, world, from_max, kMaxDeep);
    else
        fill_world<PF_Pixel, A_u_char>(image, world, from_max, kMax8);
    return world;
}

Image to_image(const host::World &world) {
    Image image;
    image.width = world.width();
    image.height = world.height();
    image.bits = world.deep() ? 16 : 8;
    image.rgba.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
    if (world.deep())
        fill_image<PF_Pixel16>(world, image, kMaxDeep, kMax16);
    else
        fill_image<PF_Pixel>(world, image, kMax8, kMax8);
    return image;
}

}  // namespace splintra::cli
