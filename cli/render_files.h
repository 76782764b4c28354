// The files of a render, checked before the first frame is read.
#pragma once

#include <cstdint>
#include <string>

#include "cli/options.h"
#include "cli/sequence.h"

namespace splintra::cli {

// Throws Failure when an input is missing or unreadable, when an output
// cannot be written (folder, name length), or when an output is one of the
// inputs: the same file by device and inode, whatever the names. Costs a look
// at each existing input and at the outputs' folder, never one per frame of
// a range with no files behind it. "-" (standard input or output) is skipped.
void check_render_files(const Options &o);

// For --no-overwrite: throws Failure naming OUT when it exists (a dangling
// symbolic link too); "-" is never refused.
void refuse_existing_output(const std::string &output);
// The same for frames first to last of a numbered OUT, naming the lowest
// frame whose file exists. Costs one listing of the folder the frames share,
// whatever the range; frames numbered inside a folder's name are looked at
// one by one, the first 100000 of them (later ones as they are written).
void refuse_existing_outputs(const FramePattern &output, int64_t first, int64_t last);

}  // namespace splintra::cli
