// The control values a render uses, from --set and --preset: applied to an
// effect instance before each frame, so every worker's instance gets the
// same values for the same frame whatever order the frames are rendered in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/keyframes.h"
#include "cli/options.h"
#include "host/headless_host.h"

namespace splintra::cli {

// One setting with its control found and every key's value checked.
struct ControlKeys {
    int index;
    std::vector<Key> keys;
    bool hold;  // always for checkboxes and popups: a choice has nothing between
};

// The control a command-line name means: display names and "Group/Name",
// case ignored. A group's title alone, a quote inside the name and a typo
// each get a hint in the UsageError.
int find_control(const host::Effect &fx, std::string_view name);

// The title of the group `name` names, case ignored; empty when none.
std::string group_titled(const host::Effect &fx, std::string_view name);

// A value for one control: sliders whole numbers inside their valid range,
// checkboxes on/off/true/false/1/0, popups a choice, its number, or any
// prefix of one choice alone, case ignored ("auto", "h-str"). Throws
// UsageError with the reason, prefixed by the control's name.
A_long control_value(const host::Effect &fx, int index, std::string_view text);

// Every setting resolved in order; later settings of a control replace earlier ones.
std::vector<ControlKeys> resolve_settings(const host::Effect &fx, const std::vector<Setting> &settings);

// One line for each control the settings give a value that the effect
// cannot show because of another control ("Seed" while "Seed Mode" is
// "Auto (frame)"), as users otherwise take such a control for broken.
// Controls given as keys, or held by keyed ones, are left out.
std::vector<std::string> inert_settings(const host::Effect &fx, const std::vector<Setting> &settings);

// Sets every control given by --set or a preset on fx as it stands at
// `frame` (the frame index of the render); a bad name or value is a UsageError.
void apply_settings(host::Effect &fx, const Options &o, int64_t frame);
// The same for settings resolved once (by resolve_settings on an instance of the same effect).
void apply_settings(host::Effect &fx, const std::vector<ControlKeys> &resolved, int64_t frame);

}  // namespace splintra::cli
