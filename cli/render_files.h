// The files of a render, checked before the first frame is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
// The frame numbers of the files in `folder` that the pattern names, in order.
std::vector<int64_t> frames_in_folder(const FramePattern &pattern, const std::string &folder);

// A numbered IN as found on disk: the run of frames from the lowest number
// up to the first one missing, and what lies beyond that gap.
struct SequenceOnDisk {
    FrameRange run;
    int64_t left_out = 0;            // frames past the gap
    int64_t left_out_first = 0, left_out_last = 0;
};
// For a numbered IN when --frames is not given or --first-frame needs the
// sequence's start; nullopt otherwise. Throws UsageError when the number is
// in a folder's name, Failure when no file of the sequence exists.
std::optional<SequenceOnDisk> sequence_on_disk(const Options &o);
// "IN names frames 1001 to 1048 ...": how the frames were chosen, for a note.
std::string sequence_note(const SequenceOnDisk &found);

}  // namespace splintra::cli
