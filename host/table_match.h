// Whether a loaded plug-in's parameter records are the ones this build's
// parameter table describes: the surfaces that read values by the table's
// positions (the command line, the frei0r names) are right only then.
#pragma once

#include <string>

#include "host/effect.h"

namespace splintra::host {

// Empty when every record matches its row (type, name, ranges, default,
// choices) and the counts agree; else the first difference, as a phrase.
std::string table_difference(const Effect &fx);

}  // namespace splintra::host
