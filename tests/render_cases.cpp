// Renders a fixed set of frames through the built plug-in and writes each
// output world, padding included, to OUTDIR/<case>.raw. Built for Linux and
// for Windows, it shows the two plug-in files give the same bytes: the script
// that runs both compares the folders.
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/render_case_list.h"
#include "tests/test_support.h"

namespace {

using splintra::testing::Case;

bool render_case(splintra::host::Effect &fx, const Case &c, uint32_t salt, const std::string &dir) {
    fx.reset_to_defaults();
    for (const auto &[name, value] : c.settings) fx.set(name, value);
    const int32_t rowbytes = c.width * (c.deep ? 8 : 4) + c.pad;
    splintra::host::World src(c.width, c.height, c.deep, rowbytes);
    splintra::host::World dst(c.width, c.height, c.deep, rowbytes);
    splintra::testing::fill_busy(src, salt);
    if (const PF_Err err = fx.render(src, dst, c.time, c.time_step)) {
        std::fprintf(stderr, "%s: render failed with error %d\n", c.name.c_str(), static_cast<int>(err));
        return false;
    }
    const std::string path = dir + "/" + c.name + ".raw";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(dst.bytes()), static_cast<std::streamsize>(dst.size_bytes()));
    if (!out.flush()) {
        std::fprintf(stderr, "%s: cannot write %s\n", c.name.c_str(), path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: splintra_render_cases OUTDIR\n");
        return 2;
    }
    try {
        auto fx = splintra::testing::load_effect();
        const std::vector<Case> all = splintra::testing::render_cases();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (!render_case(*fx, all[i], static_cast<uint32_t>(i + 1), argv[1])) return 1;
        std::printf("%zu cases rendered\n", all.size());
    } catch (const splintra::host::HostError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
