// What `splintra --help` and each command's --help print.
#pragma once

#include "cli/options.h"

namespace splintra::cli {

const char *help_text(Command topic);

}  // namespace splintra::cli
