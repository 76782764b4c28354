// The two ways a command ends badly, told apart by their exit status.
#pragma once

#include <stdexcept>
#include <string>

#include "host/printable.h"

namespace splintra::cli {

// A mistake on the command line: unknown option, malformed or out-of-range
// value, unknown parameter, empty frame range. Exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Something that went wrong while working: a file that cannot be read or
// written, a damaged picture, a plug-in that cannot load or refuses. Exit status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Names in messages: one line, of a readable length, whatever the user typed.
using host::printable;
using host::quoted;

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace splintra::cli
