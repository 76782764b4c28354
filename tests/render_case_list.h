// The frames both plug-in builds render for the comparison of the Windows and
// the Linux files: each case's size, depth, row padding, time and settings.
// The .aex cases (render_cases.cpp) and the OpenFX ones (ofx/render_cases.cpp)
// render the same list.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sdk/effect_sdk.h"

namespace splintra::testing {

using Settings = std::vector<std::pair<std::string, std::string>>;  // display name, value text

struct Case {
    std::string name;
    int32_t width, height;
    bool deep;
    int32_t pad;  // bytes past the pixels of each row
    A_long time, time_step;
    Settings settings;
};

// Case i's source picture is fill_busy() salted with i + 1.
std::vector<Case> render_cases();

}  // namespace splintra::testing
