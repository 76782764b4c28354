// An effect library file loaded as a host loads it: one way to get the
// entry point an Effect takes.
#pragma once

#include <string>

#include "host/services.h"

namespace splintra::host {

// An effect library loaded from a file, kept loaded while this lives.
class Library {
public:
    explicit Library(const std::string &path);  // throws HostError
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    EffectMainFn entry() const { return entry_; }

private:
    void *handle_ = nullptr;
    EffectMainFn entry_ = nullptr;
};

}  // namespace splintra::host
