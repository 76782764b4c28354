// Looks kept in files: plain text, one NAME=VALUE per line (keys allowed),
// blank lines and # comments ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "host/headless_host.h"

namespace splintra::cli {

// The settings of a preset's text; `origin` names the file in messages
// ("look.txt" gives "look.txt:3"). Pure: throws UsageError on a malformed line.
std::vector<Setting> parse_preset(std::string_view text, const std::string &origin);

// Where --preset NAME finds a file: NAME itself when it exists or names a
// folder, else NAME.txt in the presets folder installed beside the program.
std::string preset_path(const std::string &name, const std::string &installed_folder);

// Reads every --preset file into o.settings at its place among the --set
// flags. Throws Failure for a file that cannot be read, UsageError for a bad line.
void expand_presets(Options &o, const std::string &installed_folder);

// Every control of fx as a preset, its value from `settings` or its default;
// keyed settings are written as keys. Throws UsageError for a bad setting.
std::string preset_text(const host::Effect &fx, const std::vector<Setting> &settings);

// Writes a preset's text to path, whole or not at all; "-" is standard output.
void save_preset(const std::string &path, const std::string &text);

}  // namespace splintra::cli
