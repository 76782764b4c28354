// Renders the frames of the .aex comparison (tests/render_case_list.cpp)
// through an OpenFX plug-in file with the project's own small host, and
// writes each output in the .aex cases' layout (alpha first, top row first,
// deep scale or float, the same padded rows) to OUTDIR/<case>.raw: built for
// Linux and for Windows, its folders compare byte for byte with each other
// and with the .aex cases. The headless host reads the case's settings, so the names and
// value texts mean what they mean to the .aex.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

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
using namespace splintra::testing;
using splintra::testing::ofxhost::Image;
using splintra::testing::ofxhost::MiniHost;

uint16_t to16(uint32_t deep) {
    return static_cast<uint16_t>(splintra::host::rescale(deep, splintra::host::kMaxDeep, splintra::host::kMax16));
}
A_u_short to_deep(uint16_t v) {
    return static_cast<A_u_short>(splintra::host::rescale(v, splintra::host::kMax16, splintra::host::kMaxDeep));
}

// The world's row 0 is the picture's top row, the image's last. Float
// channels are moved as they are.
void world_to_image(const World &w, Image &im) {
    for (int32_t y = 0; y < w.height(); ++y) {
        unsigned char *row = im.row(im.bounds.y2 - 1 - y);
        for (int32_t x = 0; x < w.width(); ++x) {
            if (w.is_float()) {
                const PF_PixelFloat &p = w.px32(x, y);
                const float v[4] = {p.red, p.green, p.blue, p.alpha};
                std::memcpy(row + 16 * x, v, 16);
            } else if (w.deep()) {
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
            if (w.is_float()) {
                float v[4];
                std::memcpy(v, row + 16 * x, 16);
                w.px32(x, y) = {v[3], v[0], v[1], v[2]};
            } else if (w.deep()) {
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

// The case's values on every control, so none of the last case's stays
// behind; OpenFX counts choices from 0, the effect from 1. Each value is a
// key at the render's time between keys of another value a frame before
// and after, so a plug-in that reads its values at any other time renders
// another picture.
void set_values(splintra::host::Effect &fx, MiniHost &host, const Case &c, double time) {
    fx.reset_to_defaults();
    for (const auto &[name, value] : c.settings) fx.set(name, value);
    for (int i = 1; i < static_cast<int>(kTable.size()); ++i) {
        const Kind k = kTable[i].kind;
        if (k != Kind::Slider && k != Kind::Checkbox && k != Kind::Popup) continue;
        const int v = static_cast<int>(fx.value(i)) - (k == Kind::Popup ? 1 : 0);
        const int lowest = k == Kind::Slider ? kTable[i].valid_min : 0;
        const int other = v > lowest ? v - 1 : v + 1;
        host.animate(splintra::ofxplugin::param_name(i), {{time - 1, other}, {time, v}, {time + 1, other}});
    }
}

int render_case(splintra::host::Effect &fx, MiniHost &host, const Case &c, uint32_t salt, World &dst) {
    // The host's time counts frames: the one the .aex derives from its time and step.
    const double time = splintra::frame_index(c.time, c.time_step);
    set_values(fx, host, c, time);
    World src(c.width, c.height, c.depth, dst.rowbytes());
    splintra::testing::fill_busy(src, salt);
    // Bounds away from the origin: the picture is the image, wherever it lies.
    const OfxRectI bounds{-3, 5, c.width - 3, c.height + 5};
    Image in(bounds, c.depth, dst.rowbytes()), out(bounds, c.depth, dst.rowbytes());
    world_to_image(src, in);
    if (const int st = host.render(in, out, time)) return st;
    image_to_world(out, dst);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    return run_render_cases(argc, argv, "splintra_ofx_render_cases", [] {
        std::shared_ptr<splintra::host::Effect> fx = load_effect();
        auto host = std::make_shared<MiniHost>(SPLINTRA_OFX_PATH);
        // The description too, when asked, so that the Linux and Windows
        // bundles' descriptions can be compared as their renders are.
        if (const char *path = std::getenv("SPLINTRA_OFX_DESCRIPTION")) {
            std::ofstream out(path, std::ios::binary);
            out << host->description();
            if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + path);
        }
        return RenderCase([fx, host](const Case &c, uint32_t salt, World &dst) {
            return render_case(*fx, *host, c, salt, dst);
        });
    });
}
