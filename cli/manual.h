// The manual page splintra(1), written from the texts --help prints and the
// controls `splintra help NAME` describes, so an option or control added there
// is in the manual too. Only the parts no help text holds (the frei0r filter,
// the files) are written here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/headless_host.h"

namespace splintra::cli {

// One heading of a help text and what follows it, as troff: entries
// ("  --jobs N   what it does") as tagged paragraphs, other indented lines
// of prose as paragraphs, deeper-indented lines (and every line under an
// "Example" heading) as literal text. The text before the first heading
// has an empty title; "Usage:" lines are left out.
struct HelpSection {
    std::string title;
    std::string troff;
};
std::vector<HelpSection> help_sections(std::string_view help);

// The commands of a help text's "Usage:" lines, as "splintra params [--json]".
std::vector<std::string> usage_lines(std::string_view help);

// Text as troff shows it literally: backslashes and hyphens escaped, a
// leading '.' or '\'' kept from being read as a request.
std::string roff_text(std::string_view text);

// The whole page, with the controls of fx.
std::string manual_page(const host::Effect &fx, std::string_view version);

}  // namespace splintra::cli
