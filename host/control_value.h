// Text to control value, for every surface that takes values as words: the
// command line's --set and presets, the frei0r filter's popup strings, tests.
#pragma once

#include <string_view>

#include "host/effect.h"

namespace splintra::host {

// Sliders take whole numbers inside their valid range; checkboxes on, off,
// true, false, 1 or 0; popups a choice text, its number, or a prefix of one
// choice alone ("auto", "h-str"). Case and surrounding blanks are ignored.
// Nothing is clamped: a value the control does not take throws ValueError
// starting with `name` quoted, then what the control takes.
A_long control_value(const ParamInfo &p, std::string_view name, std::string_view text);

}  // namespace splintra::host
