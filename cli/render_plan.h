// Which frames `splintra render` renders, at which host times, from which
// files into which: worked out from the options before anything is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/media_writer.h"
#include "cli/options.h"
#include "cli/sequence.h"

namespace splintra::cli {

struct RenderJob {
    std::string input, output;
    HostTime time;
    int64_t frame;  // the frame index control values are taken at
};

// The frames to render, worked out from the options without touching a file.
// A still is one job; a sequence has one job per frame, made on demand so a
// long range costs nothing up front. A video input's frames are known only
// once it is open: see run_render.
class RenderPlan {
public:
    // sequence_first: a numbered IN's lowest file number, which --first-frame renumbers from.
    explicit RenderPlan(const Options &o, std::optional<int64_t> sequence_first = std::nullopt);  // throws UsageError

    int64_t count() const { return frames_ ? frames_->count() : 1; }
    RenderJob job(int64_t i) const;  // 0 <= i < count()
    // The host's number of IN's frame `number` (a sequence's file number, a
    // video's frame from 0): the number itself unless --first-frame moves it.
    int64_t host_frame(int64_t number) const { return number + host_shift_; }

    const OutputFormat &output_format() const { return *format_; }
    bool input_is_pattern() const { return input_pattern_.has_value(); }
    bool output_is_pattern() const { return output_pattern_.has_value(); }
    const std::optional<FrameRange> &frames() const { return frames_; }
    const std::optional<FramePattern> &output_pattern() const { return output_pattern_; }
    const std::optional<FramePattern> &input_pattern() const { return input_pattern_; }

private:
    std::string input_, output_;
    std::optional<FramePattern> input_pattern_, output_pattern_;
    std::optional<FrameRange> frames_;
    FrameRate rate_;
    HostTime still_time_;
    int64_t still_frame_ = 0;
    int64_t host_shift_ = 0;
    const OutputFormat *format_ = nullptr;
};

// How OUT is encoded, from the options.
EncodeOptions encode_options(const Options &o);

// Checks the first frames' files before any render, so a mistake in frame
// 90 does not surface after 89 renders; beyond these, frames are checked as
// they come. Throws Failure.
void check_files(const RenderPlan &plan);

}  // namespace splintra::cli
