// The render in place on a host's own pictures, as the float world suite's
// second version describes them (sdk/float_worlds.h): red-first channels,
// rows stored bottom-up, a window into a larger image with padded rows. Each
// must give, pixel for pixel, what the effect's own layout gives, at every
// level the machine runs and in bands on several threads, leave the source
// as it was and write nothing outside the window.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/services.h"
#include "render/cpu_features.h"
#include "tests/render_case_list.h"
#include "tests/render_support.h"
#include "tests/test_support.h"

namespace {

using namespace splintra;
using namespace splintra::testing;
using splintra::host::RenderWorlds;
using splintra::host::World;

struct Layout {
    const char *name;
    PixelOrder order;
    bool rows_up;
    int32_t left, top, right, bottom;  // pixels and rows of the image around the window
};

const Layout kLayouts[] = {
    {"red first", PixelOrder::Rgba, false, 0, 0, 0, 0},
    {"red first, bottom-up", PixelOrder::Rgba, true, 0, 0, 0, 0},
    {"red first, bottom-up window", PixelOrder::Rgba, true, 3, 2, 5, 1},
    {"effect's order, bottom-up window", PixelOrder::Argb, true, 2, 1, 3, 2},
};

// An image of a host's holding a W x H window at (left, top) of its picture,
// every byte outside the window's pixels a known filler.
struct Image {
    Image(const Layout &l, int32_t w, int32_t h, PixelDepth depth)
        : layout(l), width(w), height(h), pixel(pixel_bytes(depth)),
          // Rows a few bytes longer than their pixels, still on a channel's alignment.
          rowbytes((l.left + w + l.right) * pixel + 8),
          bytes(static_cast<std::size_t>(rowbytes) * static_cast<std::size_t>(l.top + h + l.bottom)) {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(0xA5 ^ (i * 13));
    }

    // Row y of the window: counted down from the top in memory, or up.
    unsigned char *at(int32_t x, int32_t y) {
        const int32_t row = layout.top + (layout.rows_up ? height - 1 - y : y);
        return bytes.data() + static_cast<std::ptrdiff_t>(row) * rowbytes +
               static_cast<std::ptrdiff_t>(layout.left + x) * pixel;
    }

    // The window as the plug-in is handed it: data at row 0, the top.
    PF_LayerDef def() { return {0, reinterpret_cast<PF_PixelPtr>(at(0, 0)), rowbytes, width, height}; }

    // A world's pixels into the window, or the window's into a world, each
    // pixel's four channels moved to the image's order.
    void put(const World &w) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) reorder(w.row(y) + x * pixel, at(x, y), true);
    }
    void take(World &w) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) reorder(at(x, y), w.row(y) + x * pixel, false);
    }

    void reorder(const void *from, void *to, bool to_image) const {
        const int32_t c = pixel / 4;
        const auto *src = static_cast<const unsigned char *>(from);
        auto *dst = static_cast<unsigned char *>(to);
        // Red-first is the effect's order turned by one channel.
        const int32_t turn = layout.order == PixelOrder::Rgba ? (to_image ? 1 : 3) : 0;
        for (int32_t i = 0; i < 4; ++i) std::memcpy(dst + i * c, src + (i + turn) % 4 * c, static_cast<std::size_t>(c));
    }

    Layout layout;
    int32_t width, height, pixel, rowbytes;
    std::vector<unsigned char> bytes;
};

bool same_world(const World &a, const World &b) { return a.pixels() == b.pixels(); }


TEST(PixelLayouts, HostPicturesRenderInPlaceAsTheEffectsOwn) {
    const auto fx = load_effect();
    Levels levels;
    const std::vector<Isa> isas = levels.all();  // before the setting changes

    std::vector<Settings> all;
    for (const auto &c : render_cases()) all.push_back(c.settings);
    all.push_back({{"Corrupt Amount", "90"}, {"Block Shape", "Mixed"}, {"Pixelate Blocks", "40"},
                   {"Edge Decay", "60"}, {"Fill Pattern", "Scatter"}, {"RGB Split/Enable", "on"},
                   {"Red Offset X", "6"}, {"Blue Offset Y", "-4"}, {"Noise/Enable", "on"},
                   {"Chromatic Noise", "70"}, {"Opacity", "81"}, {"Global Pixelate", "on"},
                   {"Global Pix Size", "3"}, {"Output Mode", "Corrupt Only"}});
    // A small odd frame in one band, and one of several bands.
    struct Size {
        int32_t w, h, threads;
    };
    const Size sizes[] = {{37, 29, 1}, {613, 131, 5}};
    for (const PixelDepth depth : {PixelDepth::Eight, PixelDepth::Deep, PixelDepth::Float})
        for (const Size &size : sizes) {
            World src(size.w, size.h, depth);
            fill_busy(src, 7);
            for (std::size_t i = 0; i < all.size(); ++i) {
                use_settings(*fx, all[i]);
                levels.use(isas.front());
                fx->services().iterate_threads = 1;
                World own(size.w, size.h, depth);
                ASSERT_EQ(fx->render(src, own, 3, 1), PF_Err_NONE);
                for (const Layout &layout : kLayouts) {
                    if (depth == PixelDepth::Deep && layout.order == PixelOrder::Rgba) continue;
                    Image in(layout, size.w, size.h, depth);
                    in.put(src);
                    const std::vector<unsigned char> in_before = in.bytes;
                    // The image the render must leave: the filler and the effect's own output.
                    Image expected(layout, size.w, size.h, depth);
                    expected.put(own);
                    const host::WorldLayout lies{depth, layout.order, layout.rows_up};
                    const RenderWorlds worlds{lies, lies};
                    for (const Isa isa : isas) {
                        SCOPED_TRACE(::testing::Message() << "settings " << i << ", " << pixel_bytes(depth) << "-byte "
                                                          << size.w << "x" << size.h << ", " << layout.name << ", "
                                                          << isa_name(isa));
                        levels.use(isa);
                        fx->services().iterate_threads = size.threads;
                        Image out(layout, size.w, size.h, depth);
                        const PF_LayerDef from = in.def();
                        PF_LayerDef to = out.def();
                        ASSERT_EQ(fx->render(from, to, 3, 1, 25, &worlds), PF_Err_NONE);
                        ASSERT_TRUE(in.bytes == in_before) << "the source changed";
                        if (out.bytes != expected.bytes) {
                            World got(size.w, size.h, depth);
                            out.take(got);
                            ASSERT_TRUE(same_world(got, own)) << "the window's pixels differ";
                            FAIL() << "bytes outside the window changed";
                        }
                    }
                }
            }
        }
}

// Worlds the suite says differ in depth or channel order, or red-first deep
// ones, are refused and left alone.
TEST(PixelLayouts, MismatchedOrUnknownLayoutsAreRefused) {
    const auto fx = load_effect();
    using host::WorldLayout;
    const WorldLayout eight{PixelDepth::Eight, PixelOrder::Argb, false};
    const WorldLayout eight_rgba{PixelDepth::Eight, PixelOrder::Rgba, false};
    const WorldLayout floats{PixelDepth::Float, PixelOrder::Argb, false};
    const WorldLayout deep_rgba{PixelDepth::Deep, PixelOrder::Rgba, false};
    const struct {
        const char *name;
        RenderWorlds worlds;
    } cases[] = {
        {"orders differ", {eight, eight_rgba}},
        {"depths differ", {floats, eight}},
        {"red-first deep", {deep_rgba, deep_rgba}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Room for the deepest pixels either world could be read as.
        World src(9, 5, PixelDepth::Float), dst(9, 5, PixelDepth::Float);
        fill_busy(src, 3);
        const World before = copy_of(dst);
        EXPECT_EQ(fx->render(src.def(), dst.def(), 0, 1, 25, &c.worlds), PF_Err_BAD_CALLBACK_PARAM);
        EXPECT_TRUE(same_world(dst, before));
    }
}

}  // namespace
