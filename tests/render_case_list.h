// The frames both plug-in builds render for the comparison of the Windows and
// the Linux files: each case's size, depth, row padding, time and settings.
// The .aex cases (render_cases.cpp) and the OpenFX ones (ofx/render_cases.cpp)
// render the same list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/effect.h"
#include "host/world.h"
#include "sdk/effect_sdk.h"

namespace splintra::testing {

using Settings = std::vector<std::pair<std::string, std::string>>;  // display name, value text

struct Case {
    std::string name;
    int32_t width, height;
    PixelDepth depth;
    int32_t pad;  // bytes past the pixels of each row
    A_long time, time_step;
    Settings settings;
};

// Sets fx's controls to settings, every other at its default.
inline void use_settings(host::Effect &fx, const Settings &settings) {
    fx.reset_to_defaults();
    for (const auto &[name, value] : settings) fx.set(name, value);
}

// Case i's source picture is fill_busy() salted with i + 1.
std::vector<Case> render_cases();

// Renders case c with the given salt into dst (rows padded as c says);
// returns the render's error code, 0 for none.
using RenderCase = std::function<int(const Case &c, uint32_t salt, host::World &dst)>;
// main() of a case renderer: start() loads what renders (it may throw),
// then every case is rendered and its output world, padding included,
// written to OUTDIR/<case>.raw.
int run_render_cases(int argc, char **argv, const char *program, const std::function<RenderCase()> &start);

}  // namespace splintra::testing
