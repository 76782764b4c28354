#include "cli/render_command.h"

#include <unistd.h>

#include "cli/errors.h"
#include "cli/image.h"
#include "cli/png_io.h"
#include "cli/progress.h"
#include "cli/render_files.h"
#include "cli/settings.h"

namespace splintra::cli {

namespace {

void reject_pattern_without_frames(const std::string &name, const char *what) {
    if (FramePattern::classify(name).kind == FramePattern::Kind::Pattern)
        throw UsageError(std::string(what) + " " + quoted(name) +
                         " holds a frame number; give the frames to render with --frames A-B");
}

// With --frames, a name without a number is the same file at every frame:
// fine for IN (one still, animated by time), for OUT only when there is one frame.
std::optional<FramePattern> sequence_name(const std::string &name, const char *what, bool literal_ok) {
    const auto parsed = FramePattern::classify(name);
    if (parsed.kind == FramePattern::Kind::Literal && literal_ok) return std::nullopt;
    return FramePattern::parse(name, what);
}

}  // namespace

RenderPlan::RenderPlan(const Options &o)
    : input_(o.input), output_(o.output), frames_(o.frames), rate_(o.rate.value_or(FrameRate{})) {
    if (!frames_) {
        reject_pattern_without_frames(input_, "IN");
        reject_pattern_without_frames(output_, "OUT");
        still_time_ = o.time || o.time_step
                          ? HostTime{o.time.value_or(0), o.time_step.value_or(1), rate_.time_scale}
                          : frame_time(o.frame.value_or(0), rate_);
        still_frame_ = o.frame.value_or(0);
        return;
    }
    input_pattern_ = sequence_name(input_, "IN", true);
    output_pattern_ = sequence_name(output_, "OUT", frames_->count() == 1);
    // Times grow with the frame number, so the ends decide whether all fit.
    frame_time(frames_->first, rate_);
    frame_time(frames_->last, rate_);
}

RenderJob RenderPlan::job(int64_t i) const {
    if (!frames_) return {input_, output_, still_time_, still_frame_};
    const int64_t frame = frames_->first + i;
    return {input_pattern_ ? input_pattern_->format(frame) : input_,
            output_pattern_ ? output_pattern_->format(frame) : output_, frame_time(frame, rate_), frame};
}

void run_render(host::Effect &fx, const Options &o, const RenderPlan &plan) {
    // Files first, so a mistake in frame 90 does not surface after 89 renders.
    check_render_files(o);
    Progress progress(plan.count(), plan.count() > 1 && !o.quiet && ::isatty(STDERR_FILENO));
    std::string loaded_path;
    Image picture;
    for (int64_t i = 0; i < plan.count(); ++i) {
        const RenderJob job = plan.job(i);
        if (job.input != loaded_path) {  // a still behind a sequence is read once
            picture = read_png(job.input);
            loaded_path = job.input;
        }
        apply_settings(fx, o, job.frame);
        const bool deep = o.depth ? *o.depth == 16 : picture.bits == 16;
        const host::World src = to_world(picture, deep);
        host::World dst(src.width(), src.height(), deep);
        const PF_Err err = fx.render(src, dst, job.time.current_time, job.time.time_step, job.time.time_scale);
        if (err != PF_Err_NONE)
            throw Failure("the plug-in refused to render " + printable(job.input) + " (error " + std::to_string(err) + ")");
        write_png(job.output, to_image(dst));
        progress.frame_done();
    }
}

}  // namespace splintra::cli
