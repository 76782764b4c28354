// The files of a render, checked before the first frame is read.
#pragma once

#include "cli/options.h"

namespace splintra::cli {

// Throws Failure when an input is missing or unreadable, when an output
// cannot be written (folder, name length), or when an output is one of the
// inputs: the same file by device and inode, whatever the names. Costs a look
// at each existing input and at the outputs' folder, never one per frame of
// a range with no files behind it. "-" (standard input or output) is skipped.
void check_render_files(const Options &o);

}  // namespace splintra::cli
