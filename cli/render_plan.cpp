#include "cli/render_plan.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/errors.h"
#include "cli/output_file.h"
#include "cli/render_files.h"
#include "host/text.h"

namespace splintra::cli {

namespace {

void reject_pattern_without_frames(const std::string &name, const char *what) {
    if (FramePattern::classify(name).kind == FramePattern::Kind::Pattern)
        throw UsageError(std::string(what) + " " + host::quoted(name) +
                         " holds a frame number; give the frames to render with --frames A-B");
}

// With --frames, a name without a number is the same file at every frame:
// fine for IN (one still, animated by time), for OUT only when there is one frame.
std::optional<FramePattern> sequence_name(const std::string &name, const char *what, bool literal_ok) {
    const auto parsed = FramePattern::classify(name);
    if (parsed.kind == FramePattern::Kind::Literal && literal_ok) return std::nullopt;
    return FramePattern::parse(name, what);
}

const OutputFormat &format_of(const Options &o) {
    const std::string known = "; the formats are " + output_format_names();
    if (!o.format.empty()) {
        if (const OutputFormat *f = find_output_format(o.format)) return *f;
        throw UsageError("--format " + host::quoted(o.format) + ": unknown" + known);
    }
    if (o.output == "-") return *find_output_format("png");
    const std::string ext = extension_of(o.output);
    if (ext.empty()) throw UsageError("OUT " + host::quoted(o.output) + " has no extension to tell its format" + known);
    if (const OutputFormat *f = find_output_format(ext)) return *f;
    throw UsageError("OUT " + host::quoted(o.output) + ": unknown format " + host::quoted("." + ext) + known);
}

// PNG is written at zlib level 1 unless told otherwise: several times
// faster than the default for files a little larger, which is what a
// sequence needs; a single still gets the same bytes as that frame of a sequence.
constexpr int kDefaultPngLevel = 1;

}  // namespace

EncodeOptions encode_options(const Options &o) {
    return {o.codec, o.pix_fmt, o.crf, o.quality, o.png_level.value_or(kDefaultPngLevel), {}};
}


RenderPlan::RenderPlan(const Options &o, std::optional<int64_t> sequence_first)
    : input_(o.input), output_(o.output), frames_(o.frames), rate_(o.rate.value_or(FrameRate{})), format_(&format_of(o)) {
    check_encode_options(*format_, encode_options(o));
    const bool numbered_in = FramePattern::classify(input_).kind == FramePattern::Kind::Pattern;
    if (o.first_frame)
        host_shift_ = *o.first_frame - (numbered_in ? sequence_first.value_or(frames_ ? frames_->first : 0) : 0);
    const bool single_output = !format_->still() || output_ == "-";
    if (single_output && FramePattern::classify(output_).kind == FramePattern::Kind::Pattern)
        throw UsageError("OUT " + host::quoted(output_) + " holds a frame number, but a " + format_->extension +
                         " file holds every frame");
    if (!frames_) {
        reject_pattern_without_frames(input_, "IN");
        // A numbered OUT without --frames suits a video IN: each frame goes to its own file.
        if (!single_output && FramePattern::classify(output_).kind != FramePattern::Kind::Literal)
            output_pattern_ = FramePattern::parse(output_, "OUT");
        still_time_ = o.time || o.time_step
                          ? HostTime{o.time.value_or(0), o.time_step.value_or(1), rate_.time_scale}
                          : frame_time(host_frame(o.frame.value_or(0)), rate_);
        still_frame_ = host_frame(o.frame.value_or(0));
        return;
    }
    input_pattern_ = sequence_name(input_, "IN", true);
    output_pattern_ = sequence_name(output_, "OUT", single_output || frames_->count() == 1);
    // Times grow with the frame number, so the ends decide whether all fit.
    frame_time(host_frame(frames_->first), rate_);
    frame_time(host_frame(frames_->last), rate_);
}

RenderJob RenderPlan::job(int64_t i) const {
    if (!frames_)
        return {input_, output_pattern_ ? output_pattern_->format(still_frame_) : output_, still_time_, still_frame_};
    const int64_t frame = frames_->first + i;
    return {input_pattern_ ? input_pattern_->format(frame) : input_,
            output_pattern_ ? output_pattern_->format(frame) : output_, frame_time(host_frame(frame), rate_),
            host_frame(frame)};
}

namespace {

// The frames a sequence names that exist, for a message about one that does not.
std::string existing_frames(const FramePattern &pattern, const std::string &missing) {
    const std::vector<int64_t> frames = frames_in_folder(pattern, parent_folder(missing));
    if (frames.empty()) return "; no frame of the sequence exists";
    return "; the sequence has frames " + std::to_string(frames.front()) + " to " + std::to_string(frames.back());
}

// The frames checked up front; the files of a longer range are checked as they come.
constexpr int64_t kFramesCheckedFirst = 100000;

}  // namespace

void check_files(const RenderPlan &plan) {
    const int64_t n = std::min(plan.count(), kFramesCheckedFirst);
    for (int64_t i = 0; i < n; ++i) {
        const RenderJob job = plan.job(i);
        if (job.input != "-" && ::access(job.input.c_str(), R_OK) != 0) {
            const int err = errno;
            std::string message = "cannot read " + printable(job.input) + ": " + std::strerror(err);
            if (err == ENOENT && plan.input_pattern()) message += existing_frames(*plan.input_pattern(), job.input);
            throw Failure(message);
        }
        if (job.output != "-") require_output_folder(job.output);
        if (i > 0 && !plan.input_is_pattern() && !plan.output_is_pattern()) break;  // the same files every frame
    }
}

}  // namespace splintra::cli
