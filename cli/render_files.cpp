#include "cli/render_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "cli/errors.h"
#include "cli/output_file.h"
#include "cli/sequence.h"

namespace splintra::cli {

namespace {

using FileId = std::pair<dev_t, ino_t>;
// Files that exist now, by identity, with the frame each is for (-1: every frame).
using Files = std::map<FileId, std::pair<int64_t, std::string>>;

constexpr int64_t kAnyFrame = -1;
// Outputs numbered inside a folder's name cannot be found by listing one
// folder; that many are looked at one by one, later frames when they are written.
constexpr int64_t kOutputsLookedAt = 100000;

std::optional<FramePattern> pattern_of(const std::string &name, const Options &o) {
    if (!o.frames || FramePattern::classify(name).kind != FramePattern::Kind::Pattern) return std::nullopt;
    return FramePattern::parse(name, "");
}

void add_input(Files &inputs, const std::string &name, int64_t frame) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || ::access(name.c_str(), R_OK) != 0)
        throw Failure("cannot read " + printable(name) + ": " + std::strerror(errno));
    inputs.emplace(FileId{st.st_dev, st.st_ino}, std::pair{frame, name});
}

// Every frame's input must exist, so looking at each costs no more than the files themselves.
Files existing_inputs(const Options &o) {
    Files inputs;
    if (o.input == "-") return inputs;
    const auto pattern = pattern_of(o.input, o);
    if (!pattern) {
        add_input(inputs, o.input, kAnyFrame);
        return inputs;
    }
    for (int64_t frame = o.frames->first; frame <= o.frames->last; ++frame)
        add_input(inputs, pattern->format(frame), frame);
    return inputs;
}

void add_output(Files &outputs, int dir_fd, const std::string &name, const std::string &path, int64_t frame) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, 0) == 0) outputs.emplace(FileId{st.st_dev, st.st_ino}, std::pair{frame, path});
}

// The outputs that would be replaced: for a numbered name, what a listing of
// its folder holds within the range.
Files existing_outputs(const Options &o, const std::optional<FramePattern> &pattern) {
    Files outputs;
    if (!pattern) {
        add_output(outputs, AT_FDCWD, o.output, o.output, kAnyFrame);
        return outputs;
    }
    const auto folder = pattern->shared_folder();
    if (!folder) {
        for (int64_t frame = o.frames->first; frame <= o.frames->last && frame - o.frames->first < kOutputsLookedAt;
             ++frame) {
            const std::string name = pattern->format(frame);
            add_output(outputs, AT_FDCWD, name, name, frame);
        }
        return outputs;
    }
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(folder->empty() ? "." : folder->c_str()), ::closedir);
    if (!dir) return outputs;  // the folder check has said why
    while (const dirent *entry = ::readdir(dir.get())) {
        const std::string path = *folder + entry->d_name;
        const auto frame = pattern->frame_of(path);
        if (frame && *frame >= o.frames->first && *frame <= o.frames->last)
            add_output(outputs, ::dirfd(dir.get()), entry->d_name, path, *frame);
    }
    return outputs;
}

[[noreturn]] void refuse_existing(const std::string &name) {
    throw Failure("not writing " + printable(name) + ": it exists (--no-overwrite)");
}

}  // namespace

void refuse_existing_output(const std::string &output) {
    struct stat st {};
    if (output != "-" && ::lstat(output.c_str(), &st) == 0) refuse_existing(output);
}

void refuse_existing_outputs(const FramePattern &output, int64_t first, int64_t last) {
    const auto folder = output.shared_folder();
    if (!folder) {
        for (int64_t frame = first; frame <= last && frame - first < kOutputsLookedAt; ++frame)
            refuse_existing_output(output.format(frame));
        return;
    }
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(folder->empty() ? "." : folder->c_str()), ::closedir);
    if (!dir) return;  // the folder check says why
    std::optional<int64_t> lowest;
    while (const dirent *entry = ::readdir(dir.get())) {
        const auto frame = output.frame_of(*folder + entry->d_name);
        if (frame && *frame >= first && *frame <= last && (!lowest || *frame < *lowest)) lowest = frame;
    }
    if (lowest) refuse_existing(output.format(*lowest));
}

void check_render_files(const Options &o) {
    const Files inputs = existing_inputs(o);
    if (o.output == "-") return;
    const auto pattern = pattern_of(o.output, o);
    // The last frame's name has the most digits; a folder numbered per frame is checked as each is written.
    if (!pattern || pattern->shared_folder()) require_output_folder(pattern ? pattern->format(o.frames->last) : o.output);
    // Files are keyed by identity, whose order is the file system's; the first frame in conflict is the one named.
    const std::pair<int64_t, std::string> *clash_output = nullptr;
    int64_t clash_input = kAnyFrame;
    const Files outputs = existing_outputs(o, pattern);
    for (const auto &[id, output] : outputs) {
        const auto input = inputs.find(id);
        if (input == inputs.end() || (clash_output && clash_output->first <= output.first)) continue;
        clash_output = &output;
        clash_input = input->second.first;
    }
    if (!clash_output) return;
    const auto &[output_frame, output_name] = *clash_output;
    const std::string which = output_frame == kAnyFrame ? "it" : "the output of frame " + std::to_string(output_frame);
    const std::string what = clash_input == kAnyFrame ? "the input file" : "the input of frame " + std::to_string(clash_input);
    throw Failure("cannot write " + printable(output_name) + ": " + which + " is " + what);
}

std::vector<int64_t> frames_in_folder(const FramePattern &pattern, const std::string &folder) {
    std::vector<int64_t> frames;
    std::error_code ec;
    // Names as the pattern writes them: bare in the working folder, else with the folder in front.
    const bool bare = !pattern.shared_folder() || pattern.shared_folder()->empty();
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = bare && folder == "." ? entry.path().filename().string() : entry.path().string();
        if (const auto frame = pattern.frame_of(name)) frames.push_back(*frame);
    }
    std::sort(frames.begin(), frames.end());
    return frames;
}

std::optional<SequenceOnDisk> sequence_on_disk(const Options &o) {
    if ((o.frames && !o.first_frame) || FramePattern::classify(o.input).kind != FramePattern::Kind::Pattern)
        return std::nullopt;
    const FramePattern pattern = FramePattern::parse(o.input, "IN");
    const auto folder = pattern.shared_folder();
    if (!folder)
        throw UsageError("IN " + host::quoted(o.input) + " has the frame number in a folder's name; give the frames with --frames A-B");
    const std::vector<int64_t> frames = frames_in_folder(pattern, folder->empty() ? "." : *folder);
    if (frames.empty()) throw Failure("no file of the sequence " + printable(o.input) + " exists");
    SequenceOnDisk found{{frames.front(), frames.front()}};
    std::size_t i = 1;
    while (i < frames.size() && frames[i] == found.run.last + 1) found.run.last = frames[i++];
    if (i < frames.size()) {
        found.left_out = static_cast<int64_t>(frames.size() - i);
        found.left_out_first = frames[i];
        found.left_out_last = frames.back();
    }
    return found;
}

std::string sequence_note(const SequenceOnDisk &found) {
    std::string note = "IN names frames " + std::to_string(found.run.first) + " to " + std::to_string(found.run.last) +
                       ": from the lowest number found up to the first one missing";
    if (found.left_out > 0)
        note += "; " + std::to_string(found.left_out) + " frame" + (found.left_out > 1 ? "s" : "") + " from " +
                std::to_string(found.left_out_first) + " to " + std::to_string(found.left_out_last) +
                " after the gap left out (--frames picks them)";
    return note;
}

}  // namespace splintra::cli
