// Renders a fixed set of frames through the built plug-in and writes each
// output world, padding included, to OUTDIR/<case>.raw. Built for Linux and
// for Windows, it shows the two plug-in files give the same bytes: the script
// that runs both compares the folders.
#include <memory>

#include "tests/render_case_list.h"
#include "tests/test_support.h"

int main(int argc, char **argv) {
    using namespace splintra::testing;
    return run_render_cases(argc, argv, "splintra_render_cases", [] {
        std::shared_ptr<splintra::host::Effect> fx = load_effect();
        return RenderCase([fx](const Case &c, uint32_t salt, splintra::host::World &dst) -> int {
            use_settings(*fx, c.settings);
            splintra::host::World src(c.width, c.height, c.depth, dst.rowbytes());
            fill_busy(src, salt);
            return fx->render(src, dst, c.time, c.time_step);
        });
    });
}
