#pragma once

#include "sdk/effect_sdk.h"

namespace splintra {

// A host error code raised inside a command; the entry's guard turns it into
// the command's result.
struct RaisedError {
    PF_Err code;
};

}  // namespace splintra
