#include <dlfcn.h>

#include "host/headless_host.h"

namespace splintra::host {

namespace {

// dlopen searches the library path for a name without a slash; a plug-in
// named on a command line means the file in the current folder.
std::string as_file_path(const std::string &path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

// dlerror usually starts with the file name, which the message already gives.
std::string load_failure(const std::string &path, const char *why) {
    std::string reason = why ? why : "unknown error";
    const std::string prefix = as_file_path(path) + ": ";
    if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
    return "cannot load plug-in " + path + ": " + reason;
}

}  // namespace

Library::Library(const std::string &path) {
    // RTLD_LOCAL keeps the plug-in's symbols to itself, as a host keeps plug-ins apart.
    handle_ = dlopen(as_file_path(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw HostError(load_failure(path, dlerror()));
    entry_ = reinterpret_cast<EffectMainFn>(dlsym(handle_, "EffectMain"));
    if (entry_ == nullptr) {
        dlclose(handle_);
        throw HostError("plug-in " + path + " has no EffectMain entry point");
    }
}

Library::~Library() { dlclose(handle_); }

}  // namespace splintra::host
