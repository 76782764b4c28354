#include "host/library.h"

#include "host/host_error.h"
#include "host/printable.h"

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

// LoadLibrary searches the DLL path for a relative name; a plug-in named on a
// command line means that file, from the current folder.
std::wstring full_path(const std::string &path) {
    const std::wstring wide = widen(path);
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return wide;  // LoadLibrary then reports what is wrong with it
    std::wstring full(n, L'\0');
    full.resize(GetFullPathNameW(wide.c_str(), n, full.data(), nullptr));
    return full;
}

std::string load_failure(const std::string &path) {
    const DWORD code = GetLastError();
    char *text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string reason = n ? std::string(text, n) : "error " + std::to_string(code);
    LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    return "cannot load plug-in " + printable(path) + ": " + printable(reason);
}

}  // namespace

Library::Library(const std::string &path) {
    HMODULE module = LoadLibraryW(full_path(path).c_str());
    if (module == nullptr) throw HostError(load_failure(path));
    handle_ = module;
    // Through a plain function pointer: FARPROC's own type says nothing of the real one.
    entry_ = reinterpret_cast<EffectMainFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "EffectMain")));
    if (entry_ == nullptr) {
        FreeLibrary(module);
        throw HostError("plug-in " + printable(path) + " has no EffectMain entry point");
    }
}

Library::~Library() {
    if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

#else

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
    return "cannot load plug-in " + printable(path) + ": " + printable(reason);
}

}  // namespace

Library::Library(const std::string &path) {
    // RTLD_LOCAL keeps the plug-in's symbols to itself, as a host keeps plug-ins apart.
    handle_ = dlopen(as_file_path(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw HostError(load_failure(path, dlerror()));
    entry_ = reinterpret_cast<EffectMainFn>(dlsym(handle_, "EffectMain"));
    if (entry_ == nullptr) {
        dlclose(handle_);
        throw HostError("plug-in " + printable(path) + " has no EffectMain entry point");
    }
}

Library::~Library() {
    if (handle_ != nullptr) dlclose(handle_);
}

#endif

}  // namespace splintra::host
