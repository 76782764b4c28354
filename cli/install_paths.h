// Where the program finds its plug-in and presets: beside itself in a build
// folder, or in the install tree relative to its bin/ folder, so a copied
// or relocated install keeps working without any absolute path built in.
#pragma once

#include <string>

namespace splintra::cli {

// The folder of the running executable.
std::string executable_folder(const char *argv0);

// The plug-in beside the program, else the installed one; throws Failure
// naming both places and the ways out when neither exists.
std::string find_plugin(const std::string &exe_folder);

// The folder of the presets that ship with an install, its path normalised.
std::string installed_presets_folder(const std::string &exe_folder);

// The user's own presets: $XDG_CONFIG_HOME/splintra/presets, by default
// ~/.config/splintra/presets; empty when neither variable names a folder.
std::string user_presets_folder();

// The folders --preset NAME looks in, in order: the user's own, then the
// installed ones. Either may be empty (no such folder known).
struct PresetFolders {
    std::string user, installed;
};

// The user's folder and the one installed beside the program in exe_folder.
PresetFolders preset_folders(const std::string &exe_folder);

}  // namespace splintra::cli
