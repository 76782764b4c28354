// Looks kept in files: plain text, one NAME=VALUE per line (keys allowed),
// blank lines and # comments ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/install_paths.h"
#include "cli/options.h"
#include "host/headless_host.h"

namespace splintra::cli {

// The settings of a preset's text; `origin` names the file in messages
// ("look.txt" gives "look.txt:3"). Pure: throws UsageError on a malformed
// line or a NUL byte (a binary file given as a preset).
std::vector<Setting> parse_preset(std::string_view text, const std::string &origin);

// A preset file's bytes: a regular file of at most kMaxPresetBytes. Throws
// Failure naming the file otherwise, before reading more than that.
inline constexpr std::size_t kMaxPresetBytes = 1 << 20;
std::string read_preset_file(const std::string &path);


// Where --preset NAME finds a file: NAME itself when it exists or names a
// folder, else NAME.txt (or NAME, when it ends in .txt) in the first preset
// folder holding it. Throws Failure naming where it looked, and the nearest
// preset names, when there is none.
std::string preset_path(const std::string &name, const PresetFolders &folders);

// Reads every --preset file into o.settings at its place among the --set
// flags. Throws Failure for a file that cannot be read, UsageError for a bad line.
void expand_presets(Options &o, const PresetFolders &folders);

// What `splintra presets` prints: each folder and the presets in it by
// name, with the first line of each (its comment, without the '#').
std::string presets_listing(const PresetFolders &folders);

// Every control of fx as a preset, its value from `settings` or its default;
// keyed settings are written as keys. Throws UsageError for a bad setting.
std::string preset_text(const host::Effect &fx, const std::vector<Setting> &settings);

// Writes a preset's text to path, whole or not at all; "-" is standard
// output. An existing path is replaced only with `force`, else Failure.
void save_preset(const std::string &path, const std::string &text, bool force);

}  // namespace splintra::cli
