// `splintra render`: which files at which host times, and the work itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/options.h"
#include "cli/sequence.h"
#include "host/headless_host.h"

namespace splintra::cli {

struct RenderJob {
    std::string input, output;
    HostTime time;
    int64_t frame;  // the frame index control values are taken at
};

// The frames to render, worked out from the options without touching a file.
// A still is one job; a sequence has one job per frame, made on demand so a
// long range costs nothing up front.
class RenderPlan {
public:
    explicit RenderPlan(const Options &o);  // throws UsageError

    int64_t count() const { return frames_ ? frames_->count() : 1; }
    RenderJob job(int64_t i) const;  // 0 <= i < count()

private:
    std::string input_, output_;
    std::optional<FramePattern> input_pattern_, output_pattern_;
    std::optional<FrameRange> frames_;
    FrameRate rate_;
    HostTime still_time_;
    int64_t still_frame_ = 0;
};

// Renders every job of the plan: reads, renders and writes each frame in
// turn. Throws Failure; frames finished before a failure stay written whole.
void run_render(host::Effect &fx, const Options &o, const RenderPlan &plan);

}  // namespace splintra::cli
