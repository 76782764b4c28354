/*
 * Works out paths from two sources: the folder of the running executable, and the user's
 * environment. The plug-in and the installed presets hang off that folder, which callers get first
 * and pass in, while the user's presets depend on environment variables alone. Only the plug-in
 * search looks at the disk and throws; the preset folders are returned whether or not they exist.
 */
#include "cli/install_paths.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "cli/errors.h"

namespace splintra::cli {

std::string executable_folder(const char *argv0) {
    char self[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // result of 0 or -1 falls back to argv0.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string exe = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(argv0);
    const std::size_t slash = exe.find_last_of('/');
    // "/usr/bin/splintra" gives "/usr/bin"; a bare name without a slash gives the current folder.
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

std::string find_plugin(const std::string &exe_folder) {
    const std::string beside = exe_folder + "/" + SPLINTRA_PLUGIN_FILE_NAME;
    const std::string installed = exe_folder + "/" + SPLINTRA_PLUGIN_DIR_FROM_BIN + "/" + SPLINTRA_PLUGIN_FILE_NAME;
    // The copy beside the program wins when both exist. F_OK tests existence only.
    for (const std::string &path : {beside, installed})
        if (::access(path.c_str(), F_OK) == 0) return path;
    throw Failure(std::string("cannot find the plug-in ") + SPLINTRA_PLUGIN_FILE_NAME + ": looked for " + beside +
                  " and " + installed + "; install splintra with 'cmake --install' (or its package) instead of " +
                  "copying the program, or give --plugin PATH");
}

std::string installed_presets_folder(const std::string &exe_folder) {
    // "/usr/share/...", not "/usr/bin/../share/...": the folder is named in
    // messages, and the executable's folder has its links resolved already.
    const std::filesystem::path folder = std::filesystem::path(exe_folder) / SPLINTRA_PRESETS_DIR_FROM_BIN;
    return folder.lexically_normal().string();
}

std::string user_presets_folder() {
    // The base directory rules: XDG_CONFIG_HOME counts only as an absolute
    // path, else ~/.config.
    const char *config = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty value is treated like an unset one.
    if (config != nullptr && config[0] == '/') return std::string(config) + "/splintra/presets";
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/splintra/presets";
    return {};
}

PresetFolders preset_folders(const std::string &exe_folder) {
    return {user_presets_folder(), installed_presets_folder(exe_folder)};
}

}  // namespace splintra::cli
