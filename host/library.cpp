#include "host/headless_host.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace splintra::host {

#ifdef _WIN32

namespace {

// Paths are UTF-8 throughout the host; Windows takes them as UTF-16.
std::wstring widen(const std::string &utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0 && !utf8.empty()) throw HostError("plug-in path is not valid UTF-8: " + utf8);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string last_error_text() {
    const DWORD code = GetLastError();
    char *text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string out = n ? std::string(text, n) : "error " + std::to_string(code);
    LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

Library::Library(const std::string &path) {
    HMODULE module = LoadLibraryW(widen(path).c_str());
    if (module == nullptr)
        throw HostError("cannot load plug-in " + path + ": " + last_error_text());
    handle_ = module;
    // Through a plain function pointer: FARPROC's own type says nothing of the real one.
    entry_ = reinterpret_cast<EffectMainFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "EffectMain")));
    if (entry_ == nullptr) {
        FreeLibrary(module);
        throw HostError("plug-in " + path + " has no EffectMain entry point");
    }
}

Library::~Library() { FreeLibrary(static_cast<HMODULE>(handle_)); }

#else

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

#endif

}  // namespace splintra::host
