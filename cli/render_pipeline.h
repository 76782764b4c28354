// The render command's own parts, shared by the files that make it: what a
// frame carries from the reader to a worker (Work) and from a worker to the
// writer (Result), and the Render that runs a plan through them. Nothing
// outside the command's files includes this.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/ffmpeg_handles.h"
#include "cli/media_reader.h"
#include "cli/media_writer.h"
#include "cli/render_budget.h"
#include "cli/ordered_pipeline.h"
#include "cli/orientation.h"
#include "cli/output_file.h"
#include "cli/progress.h"
#include "cli/render_command.h"
#include "cli/settings.h"
#include "host/headless_host.h"

namespace splintra::cli {

using Packets = std::vector<PacketPtr>;

// A frame on its way from the reader to a worker.
struct Work {
    RenderJob job;
    std::shared_ptr<const host::World> still;  // one picture behind every frame
    FramePtr decoded;                           // a video frame, converted by the worker
    bool decode_file = false;                   // a sequence frame, read by the worker
    bool half = false;                          // decoded from half floats
    int64_t pts = 0;                            // in the output's time base
    Packets others;                             // other streams' packets to write before it
    bool frame = true;                          // false: only packets
    std::exception_ptr error;                   // the reader failed here
};

// A frame on its way from a worker to the writer.
struct Result {
    std::string output;
    std::optional<host::World> world;  // for a video output, when its layout was not yet known
    FramePtr frame_for_encoder;        // for a video output, converted by the worker
    EncodedFile bytes;                 // a still file's bytes
    int64_t pts = 0;
    Packets others;
    bool frame = true;
    bool alpha_dropped = false;  // the effect left pixels see-through that OUT, without alpha, shows opaque
    std::exception_ptr error;
};

using Pipeline = OrderedPipeline<Work, Result>;

// The other streams' packets handed on at once when they come between frames.
constexpr std::size_t kSoundPiece = std::size_t{256} << 10;

// A world of this size and depth in w, kept from the last frame when it fits.
host::World &kept_world(std::optional<host::World> &w, int32_t width, int32_t height, PixelDepth depth);

// Whether the effect left some pixel of w see-through, as 8 bits show it.
bool see_through(const host::World &w);

// The time the effect sees for video frame `index` at timestamp ticks past the first frame.
HostTime video_time(int64_t index, std::optional<int64_t> ticks, const FrameRate &rate);

// What a video output takes over from the input's first picture.
void describe_source(VideoSource &s, const AVFrame &f);

// One render of a plan: the reader on the calling thread (frame_source.cpp),
// the workers (frame_workers.cpp) and the writer (frame_writer.cpp) on
// threads of their own, joined before run() returns.
class Render {
public:
    Render(host::Effect &fx, const EffectLoader &load, const Options &o, const RenderPlan &plan,
           const RenderedFrames &rendered)
        : o_(o), plan_(plan), format_(plan.output_format()), fx_(fx), load_(load), rendered_(rendered),
          settings_(resolve_settings(fx, o.settings)) {}

    void run();

private:
    UsageError one_picture_refusal() const {
        return UsageError("OUT " + host::quoted(o_.output) + " is one picture but IN is a video; name OUT with a frame "
                          "number (out_%04d.png) or a video format, or pick one frame with --frames N");
    }
    int video_jobs();
    void produce_sequence(Pipeline &pipe);
    void produce_video(MediaReader &reader, Pipeline &pipe);
    void work(host::Effect &fx, Pipeline &pipe);
    void write(Pipeline &pipe, Progress &progress);
    void start_video(const Result &first, Progress &progress);
    void choose_orientation();
    bool drops_alpha(bool input_alpha) const;

    const Options &o_;
    const RenderPlan &plan_;
    const OutputFormat &format_;
    host::Effect &fx_;
    const EffectLoader &load_;
    const RenderedFrames &rendered_;
    // Read once: a frame's values come from the keys, however long the preset.
    const std::vector<ControlKeys> settings_;

    std::shared_ptr<const host::World> still_;
    bool still_half_ = false;
    VideoSource source_;
    std::unique_ptr<MediaReader> video_in_;
    Turn turn_;                 // a video's frames, as stored, to upright
    int64_t frames_read_ = 0;  // a video's frames up to the last rendered or the end

    EncoderLimits encoder_limits_;  // what the memory budget leaves a video encoder
    std::string encoder_note_;      // says what it took from the encoder, if anything

    std::optional<OutputFile> video_file_;
    std::unique_ptr<VideoWriter> video_out_;
    // Once the encoder is open, workers convert frames for it, sparing the writer's thread.
    EncoderLayout layout_;
    std::atomic<bool> layout_known_{false};
    bool one_picture_ = false;  // a video IN to a single still OUT: it may have only one frame
    int64_t expected_ = 0;    // frames the input's header promises; 0 unknown
    std::string truncated_;  // a note for an input that ended early, printed once the render is done
};

}  // namespace splintra::cli
