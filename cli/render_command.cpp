#include "cli/render_command.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <thread>

#include "cli/errors.h"
#include "cli/image.h"
#include "cli/render_budget.h"
#include "cli/render_files.h"
#include "cli/render_pipeline.h"

namespace splintra::cli {

void Render::run() {
    check_files(plan_);
    check_render_files(o_);
    int64_t &expected = expected_;
    expected = plan_.count();
    if (!plan_.input_is_pattern()) {
        auto reader = std::make_unique<MediaReader>(o_.input, o_.max_pixels, true);
        if (reader->is_still()) {
            const AVFrame *f = reader->next();
            if (f == nullptr) throw Failure(printable(o_.input) + ": holds no picture");
            FrameConverter converter;
            still_ = std::make_shared<const host::World>(converter.to_world(*f, render_depth(o_, f->format)));
            still_half_ = reader->half_samples();
            describe_source(source_, *f);
            source_.source_format = -1;  // a still's layout is no guide for a video's
            reader.reset();  // the file's bytes and decoded samples are no longer needed
        } else {
            video_in_ = std::move(reader);
            one_picture_ = format_.still() && o_.output != "-" && !plan_.output_is_pattern() &&
                           !(plan_.frames() && plan_.frames()->count() == 1);
            choose_orientation();
            expected = video_in_->frames_by_header();
            // A one-frame animation (a GIF) suits one picture: only a second frame refuses it.
            if (one_picture_ && expected > 1) throw one_picture_refusal();
            if (plan_.frames())
                expected = expected > 0 ? std::clamp<int64_t>(expected - plan_.frames()->first, 0, plan_.frames()->count())
                                        : plan_.frames()->count();
            // Frame 0's file was checked before the input was opened; the others are known now.
            if (o_.no_overwrite && plan_.output_pattern() && !plan_.frames() && expected > 1)
                refuse_existing_outputs(*plan_.output_pattern(), 1, expected - 1);
        }
    }
    if (video_in_ == nullptr && plan_.output_is_pattern() && !plan_.frames() && !plan_.input_is_pattern() &&
        o_.frame == std::nullopt)
        throw UsageError("OUT " + host::quoted(o_.output) + " holds a frame number; give the frames to render with --frames A-B");

    const int jobs = video_in_ ? video_jobs() : static_cast<int>(std::min<int64_t>(o_.jobs.value_or(default_jobs()), plan_.count()));
    // The decoder's threads each hold a frame: one more than the workers keeps them fed.
    if (video_in_) video_in_->limit_decoder_threads(jobs + 1);
    // Effects cannot move: each is made in its place, from the loader's result.
    struct Instance {
        host::Effect fx;
        explicit Instance(const EffectLoader &load) : fx(load()) {}
    };
    std::deque<Instance> extra;
    for (int k = 1; k < jobs; ++k) extra.emplace_back(load_);
    // Frames rendered side by side already fill the machine: each one's row
    // bands then run on its worker's thread rather than on a pool of their own.
    if (jobs > 1) {
        fx_.services().iterate_threads = 1;
        for (Instance &i : extra) i.fx.services().iterate_threads = 1;
    }
    // Two frames waiting beside those being rendered keep every worker busy.
    Pipeline pipe(int64_t{jobs} + 2);
    Progress progress(expected, !o_.quiet && ::isatty(STDERR_FILENO) && (expected != 1 || video_in_));
    if (!encoder_note_.empty() && !o_.quiet) progress.note(encoder_note_);
    std::exception_ptr write_error;
    std::thread writer([&] {
        try {
            write(pipe, progress);
        } catch (...) {
            write_error = std::current_exception();
            pipe.stop();
        }
    });
    std::vector<std::thread> workers;
    workers.emplace_back([&] { work(fx_, pipe); });
    for (Instance &i : extra) workers.emplace_back([&] { work(i.fx, pipe); });
    std::exception_ptr read_error;
    try {
        if (video_in_)
            produce_video(*video_in_, pipe);
        else
            produce_sequence(pipe);
    } catch (...) {
        read_error = std::current_exception();  // before any frame was handed over
    }
    pipe.close();
    for (std::thread &t : workers) t.join();
    writer.join();
    if (write_error) std::rethrow_exception(write_error);
    if (read_error) std::rethrow_exception(read_error);
    if (video_in_ && plan_.frames() && frames_read_ <= plan_.frames()->last && !o_.quiet)
        progress.note(printable(o_.input) + " has " + std::to_string(frames_read_) + " frames (0 to " +
                      std::to_string(frames_read_ - 1) + "): of --frames " + std::to_string(plan_.frames()->first) + "-" +
                      std::to_string(plan_.frames()->last) + " only " + std::to_string(plan_.frames()->first) + " to " +
                      std::to_string(frames_read_ - 1) + " were rendered");
    if (!truncated_.empty() && !o_.quiet) progress.note(truncated_);
}

// Frames are rendered as a player shows them (as ffmpeg turns them by
// default), so the effect's strips and blocks run across the picture as
// seen; the output is then upright and carries no display matrix.
void Render::choose_orientation() {
    const uint8_t *matrix = av_stream_get_side_data(video_in_->video(), AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (matrix == nullptr) return;
    const bool holds_matrix = !format_.still() && (std::strcmp(format_.muxer, "mp4") == 0 || std::strcmp(format_.muxer, "mov") == 0);
    if (o_.no_autorotate) {
        if (!holds_matrix && !o_.quiet)
            std::fprintf(stderr, "splintra: note: a %s file cannot hold the display matrix of %s: its frames are "
                                 "written as stored, unturned\n", format_.extension, printable(o_.input).c_str());
        return;
    }
    int32_t m[9];
    std::memcpy(m, matrix, sizeof m);
    if (const auto t = turn_of(m)) {
        turn_ = *t;
        source_.display_matrix = false;
        source_.quarter_turn = t->swap;
    } else if (!o_.quiet) {
        std::fprintf(stderr, "splintra: note: %s is shown turned by %.0f degrees, which is no quarter turn: its frames "
                             "are rendered as stored, the turn carried where the container holds it\n",
                     printable(o_.input).c_str(), -av_display_rotation_get(m));
    }
}

// An input without alpha gives an output without, unless --pix-fmt asks for it.
bool Render::drops_alpha(bool input_alpha) const {
    return !input_alpha && (o_.pix_fmt.empty() || !has_alpha(av_get_pix_fmt(o_.pix_fmt.c_str())));
}

// Frames rendered at once: each holds its two worlds, and three frames'
// worth go to the decoder, the frames waiting and the encoder. A video
// encoder's own frames come on top: when its own choice leaves no room
// for one job, it is given fewer threads and a shorter lookahead, only as
// far as the budget needs, so a render that fits keeps the encoder's bytes.
int Render::video_jobs() {
    const AVCodecParameters *p = video_in_->video()->codecpar;
    const int64_t pixels = int64_t{p->width} * p->height;
    const PixelDepth depth = render_depth(o_, p->format);
    const int64_t worlds = 2 * pixels * pixel_bytes(depth);
    const int64_t budget = o_.max_memory.value_or(default_memory_budget());
    const std::string encoder = format_.still() ? "" : o_.codec.empty() ? format_.codec : o_.codec;
    const int processors = default_jobs();
    const auto fit = [&](const EncoderLimits &limits) {
        const int64_t fixed = kBaseMemory + encoder_memory(encoder, p->width, p->height, depth != PixelDepth::Eight, limits, processors);
        return worlds > 0 ? (budget - fixed) / worlds - 3 : 64;
    };
    const auto mb = [](int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; };
    const std::string allowed = o_.max_memory ? "--max-memory " + mb(budget) : mb(budget) + ", half the memory available";
    EncoderLimits limits;
    while (fit(limits) < 1) {
        const EncoderLimits fewer = fewer_frames(encoder, limits, p->height, processors);
        if (fewer == limits) {
            const int64_t needs = kBaseMemory + encoder_memory(encoder, p->width, p->height, depth != PixelDepth::Eight, limits,
                                                               processors) + 4 * worlds;
            throw Failure(printable(o_.input) + ": a " + std::to_string(p->width) + " x " + std::to_string(p->height) +
                          " frame needs " + mb(needs) + " to render" + (encoder.empty() ? "" : " and encode") +
                          ", more than " + allowed + "; give --max-memory more if the machine has it");
        }
        limits = fewer;
    }
    encoder_limits_ = limits;
    if (limits != EncoderLimits{})
        encoder_note_ = "to stay within " + allowed + ", " + encoder + " holds fewer frames than it would: " +
                        describe(encoder, limits, p->height, processors) + " (its bytes differ from a render with more memory)";
    return static_cast<int>(std::min<int64_t>(o_.jobs.value_or(default_jobs()), fit(limits)));
}

PixelDepth render_depth(const Options &o, int pixel_format) {
    if (o.depth) return *o.depth == 32 ? PixelDepth::Float : *o.depth == 16 ? PixelDepth::Deep : PixelDepth::Eight;
    return is_float_format(pixel_format) ? PixelDepth::Float : is_deep_format(pixel_format) ? PixelDepth::Deep : PixelDepth::Eight;
}

void run_render(host::Effect &fx, const EffectLoader &load, const Options &o, const RenderPlan &plan,
                const RenderedFrames &rendered) {
    Render(fx, load, o, plan, rendered).run();
}

}  // namespace splintra::cli
