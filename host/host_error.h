// The failures of the in-process host core.
#pragma once

#include <stdexcept>
#include <string>

#include "sdk/effect_sdk.h"

namespace splintra::host {

// A failure of the host or of the plug-in; code is the plug-in's PF_Err when
// it refused a command, PF_Err_NONE for the host's own failures.
class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string &message, PF_Err code = PF_Err_NONE)
        : std::runtime_error(message), code_(code) {}
    PF_Err code() const { return code_; }

private:
    PF_Err code_;
};

// A control value given as text that its control does not take; the message
// names the control and what it takes.
class ValueError : public HostError {
public:
    using HostError::HostError;
};

}  // namespace splintra::host
