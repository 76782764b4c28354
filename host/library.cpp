#include <dlfcn.h>

#include "host/headless_host.h"

namespace splintra::host {

Library::Library(const std::string &path) {
    // RTLD_LOCAL keeps the plug-in's symbols to itself, as a host keeps plug-ins apart.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *why = dlerror();
        throw HostError("cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
    }
    entry_ = reinterpret_cast<EffectMainFn>(dlsym(handle_, "EffectMain"));
    if (entry_ == nullptr) {
        dlclose(handle_);
        throw HostError("plug-in " + path + " has no EffectMain entry point");
    }
}

Library::~Library() { dlclose(handle_); }

}  // namespace splintra::host
