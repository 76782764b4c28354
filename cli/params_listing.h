// The parameter table as the host sees it, for people and for scripts.
#pragma once

#include <string>

#include "host/headless_host.h"

namespace splintra::cli {

// One line per control, grouped, with ranges, default and choices, and what
// the control does beneath it.
std::string params_table(const host::Effect &fx);

// The same as a JSON document: {"groups": [...], "controls": [...]}.
std::string params_json(const host::Effect &fx);

// Everything about one control, found as --set finds it: "splintra help NAME".
std::string control_help(const host::Effect &fx, std::string_view name);

}  // namespace splintra::cli
