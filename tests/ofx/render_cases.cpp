// Renders the frames of the .aex comparison (tests/render_case_list.cpp)
// through an OpenFX plug-in file with the project's own small host, and
// writes each output in the .aex cases' layout (alpha first, top row first,
// deep scale, the same padded rows) to OUTDIR/<case>.raw: built for Linux and
// for Windows, its folders compare byte for byte with each other and with the
// .aex cases. The headless host reads the case's settings, so the names and
// value texts mean what they mean to the .aex.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/scale.h"
#include "ofx/describe.h"
#include "params/param_table.h"
#include "render/frame_setup.h"
#include "tests/ofx/mini_host.h"
#include "tests/render_case_list.h"
#include "tests/test_support.h"

namespace {

using splintra::host::World;
using splintra::ofx::OfxRectI;
using splintra::params::Kind;
using splintra::params::kTable;
using splintra::testing::Case;
using splintra::testing::ofxhost::Image;
using splintra::testing::ofxhost::MiniHost;

uint16_t to16(uint32_t deep) {
    return static_cast<uint16_t>(splintra::host::rescale(deep, splintra::host::kMaxDeep, splintra::host::kMax16));
}
A_u_short to_deep(uint16_t v) {
    return static_cast<A_u_short>(splintra::host::rescale(v, splintra::host::kMax16, splintra::host::kMaxDeep));
}

// The world's row 0 is the picture's top row, the image's last.
void world_to_image(const World &w, Image &im) {
    for (int32_t y = 0; y < w.height(); ++y) {
        unsigned char *row = im.row(im.bounds.y2 - 1 - y);
        for (int32_t x = 0; x < w.width(); ++x) {
            if (w.deep()) {
                const PF_Pixel16 &p = w.px16(x, y);
                const uint16_t v[4] = {to16(p.red), to16(p.green), to16(p.blue), to16(p.alpha)};
                std::memcpy(row + 8 * x, v, 8);
            } else {
                const PF_Pixel &p = w.px8(x, y);
                const unsigned char v[4] = {p.red, p.green, p.blue, p.alpha};
                std::memcpy(row + 4 * x, v, 4);
            }
        }
    }
}

void image_to_world(Image &im, World &w) {
    for (int32_t y = 0; y < w.height(); ++y) {
        const unsigned char *row = im.row(im.bounds.y2 - 1 - y);
        for (int32_t x = 0; x < w.width(); ++x) {
            if (w.deep()) {
                uint16_t v[4];
                std::memcpy(v, row + 8 * x, 8);
                w.px16(x, y) = {to_deep(v[3]), to_deep(v[0]), to_deep(v[1]), to_deep(v[2])};
            } else {
                const unsigned char *v = row + 4 * x;
                w.px8(x, y) = {v[3], v[0], v[1], v[2]};
            }
        }
    }
}

bool render_case(splintra::host::Effect &fx, MiniHost &host, const Case &c, uint32_t salt, const std::string &dir) {
    fx.reset_to_defaults();
    for (const auto &[name, value] : c.settings) fx.set(name, value);
    // Every control, so no value of the last case stays behind; OpenFX
    // counts choices from 0, the effect from 1.
    for (int i = 1; i < static_cast<int>(kTable.size()); ++i) {
        const Kind k = kTable[i].kind;
        if (k == Kind::Slider || k == Kind::Checkbox || k == Kind::Popup)
            host.set(splintra::ofxplugin::param_name(i), static_cast<int>(fx.value(i)) - (k == Kind::Popup ? 1 : 0));
    }
    const int32_t rowbytes = c.width * (c.deep ? 8 : 4) + c.pad;
    World src(c.width, c.height, c.deep, rowbytes);
    splintra::testing::fill_busy(src, salt);
    // Bounds away from the origin: the picture is the image, wherever it lies.
    const OfxRectI bounds{-3, 5, c.width - 3, c.height + 5};
    Image in(bounds, c.deep, rowbytes), out(bounds, c.deep, rowbytes);
    world_to_image(src, in);
    // The host's time counts frames: the one the .aex derives from its time and step.
    const double time = splintra::frame_index(c.time, c.time_step);
    if (const auto st = host.render(in, out, time)) {
        std::fprintf(stderr, "%s: render failed with status %d\n", c.name.c_str(), st);
        return false;
    }
    World dst(c.width, c.height, c.deep, rowbytes);
    image_to_world(out, dst);
    const std::string path = dir + "/" + c.name + ".raw";
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(dst.bytes()), static_cast<std::streamsize>(dst.size_bytes()));
    if (!file.flush()) {
        std::fprintf(stderr, "%s: cannot write %s\n", c.name.c_str(), path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: splintra_ofx_render_cases OUTDIR\n");
        return 2;
    }
    try {
        auto fx = splintra::testing::load_effect();
        MiniHost host(SPLINTRA_OFX_PATH);
        const std::vector<Case> all = splintra::testing::render_cases();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (!render_case(*fx, host, all[i], static_cast<uint32_t>(i + 1), argv[1])) return 1;
        std::printf("%zu cases rendered\n", all.size());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
