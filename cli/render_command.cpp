#include "cli/render_command.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <thread>

#include "cli/errors.h"
#include "cli/ffmpeg_handles.h"
#include "cli/image.h"
#include "cli/media_reader.h"
#include "cli/ordered_pipeline.h"
#include "cli/orientation.h"
#include "cli/output_file.h"
#include "cli/progress.h"
#include "cli/render_files.h"
#include "cli/settings.h"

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

EncodeOptions encode_options(const Options &o) {
    return {o.codec, o.pix_fmt, o.crf, o.quality, o.png_level.value_or(kDefaultPngLevel)};
}

}  // namespace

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

// The frames a sequence names that exist, for a message about one that does not.
std::string existing_frames(const FramePattern &pattern, const std::string &missing) {
    const std::vector<int64_t> frames = frames_in_folder(pattern, parent_folder(missing));
    if (frames.empty()) return "; no frame of the sequence exists";
    return "; the sequence has frames " + std::to_string(frames.front()) + " to " + std::to_string(frames.back());
}

// Checks the first frames' files before any render, so a mistake in frame
// 90 does not surface after 89 renders; beyond these, frames are checked as they come.
constexpr int64_t kFramesCheckedFirst = 100000;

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

host::World &kept_world(std::optional<host::World> &w, int32_t width, int32_t height, PixelDepth depth) {
    if (!w || w->width() != width || w->height() != height || w->depth() != depth) w.emplace(width, height, depth);
    return *w;
}

// The other streams' packets handed on at once when they come between frames.
constexpr std::size_t kSoundPiece = std::size_t{256} << 10;

// One job per processor the process may run on (taskset, a container's
// share), not per processor of the machine.
int default_jobs() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(n, 1, 64);
}

// Half of what the kernel counts as available: room for the page cache
// and whatever else the machine runs.
int64_t default_memory_budget() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    int64_t kib = 0;
    while (meminfo >> key >> kib)
        if (key == "MemAvailable:") return kib * 1024 / 2;
    return static_cast<int64_t>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE) / 2;
}

// What a video render holds besides its frames: the program, the
// libraries, the codecs' tables and buffers.
constexpr int64_t kBaseMemory = int64_t{300} << 20;

// An encoder's own memory beyond a frame: FFmpeg's FFV1 encoder zeroes a
// worst-case packet of 148 bytes a pixel (at most 2 GiB) for every frame;
// the others keep frames for their lookahead and threads, as measured with
// their default threads on 15 processors.
int64_t encoder_memory(const std::string &encoder, int64_t pixels) {
    if (encoder == "ffv1") return std::min<int64_t>(pixels * 148, std::numeric_limits<int32_t>::max());
    const int64_t per_pixel = encoder == "libx264" ? 75 : encoder == "libvpx-vp9" ? 125 : encoder == "prores_ks" ? 45 : 0;
    return pixels * per_pixel;
}

// The time the effect sees for video frame `index` at timestamp ticks past the first frame.
HostTime video_time(int64_t index, std::optional<int64_t> ticks, const FrameRate &rate) {
    HostTime t = frame_time(index, rate);
    // A frame whose timestamp strays from its index by more than half a frame
    // (variable frame rate) is rendered at its timestamp.
    if (ticks && std::llabs(*ticks - int64_t{t.current_time}) * 2 > rate.time_step) {
        if (*ticks > std::numeric_limits<A_long>::max() || *ticks < std::numeric_limits<A_long>::min())
            throw UsageError("frame " + std::to_string(index) + " lies beyond the host's 32-bit time");
        t.current_time = static_cast<A_long>(*ticks);
    }
    return t;
}

// What a video output takes over from the input's first picture.
void describe_source(VideoSource &s, const AVFrame &f) {
    s.source_format = f.format;
    s.alpha = has_alpha(f.format);
    s.yuv = is_yuv_format(f.format);
    s.rules = yuv_rules_of(f);
    // Tags outside the known ones (a damaged stream) go out as unspecified.
    const int primaries = stored_value(f.color_primaries), transfer = stored_value(f.color_trc);
    s.primaries = primaries >= 0 && primaries < AVCOL_PRI_NB ? primaries : AVCOL_PRI_UNSPECIFIED;
    s.transfer = transfer >= 0 && transfer < AVCOL_TRC_NB ? transfer : AVCOL_TRC_UNSPECIFIED;
}

// Whether some pixel's alpha falls short of opaque by more than a step of
// 8 bits. The effect keeps an opaque picture opaque except in "Corrupt
// Only" (untouched pixels clear) and, by that one step, the deep "Show Mask".
// A row's least alpha, with no early exit, so the loop vectorises.
template <typename Pixel>
bool see_through(const host::World &w, uint32_t opaque_from) {
    for (int32_t y = 0; y < w.height(); ++y) {
        const auto *px = reinterpret_cast<const Pixel *>(w.row(y));
        uint32_t least = opaque_from;
        for (int32_t x = 0; x < w.width(); ++x) least = std::min<uint32_t>(least, px[x].alpha);
        if (least < opaque_from) return true;
    }
    return false;
}

bool see_through(const host::World &w) {
    // The least deep alpha that rounds to 255 in 8 bits.
    constexpr uint32_t kDeepOpaque = (2 * 254 + 1) * kMaxDeep / (2 * kMax8) + 1;
    static_assert(rescale(kDeepOpaque, kMaxDeep, kMax8) == kMax8 && rescale(kDeepOpaque - 1, kMaxDeep, kMax8) < kMax8);
    if (w.is_float()) {
        // Float alpha the same way; NaN counts as opaque, as no comparison holds for it.
        constexpr float kFloatOpaque = (2 * 254 + 1) / (2.0f * kMax8);
        for (int32_t y = 0; y < w.height(); ++y)
            for (int32_t x = 0; x < w.width(); ++x)
                if (w.px32(x, y).alpha < kFloatOpaque) return true;
        return false;
    }
    return w.deep() ? see_through<PF_Pixel16>(w, kDeepOpaque) : see_through<PF_Pixel>(w, kMax8);
}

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
    int video_jobs() const;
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

    std::optional<OutputFile> video_file_;
    std::unique_ptr<VideoWriter> video_out_;
    // Once the encoder is open, workers convert frames for it, sparing the writer's thread.
    EncoderLayout layout_;
    std::atomic<bool> layout_known_{false};
    bool one_picture_ = false;  // a video IN to a single still OUT: it may have only one frame
    int64_t expected_ = 0;    // frames the input's header promises; 0 unknown
    std::string truncated_;  // a note for an input that ended early, printed once the render is done
};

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
// worth go to the decoder, the frames waiting and the encoder.
int Render::video_jobs() const {
    const AVCodecParameters *p = video_in_->video()->codecpar;
    const int64_t pixels = int64_t{p->width} * p->height;
    const int64_t worlds = 2 * pixels * pixel_bytes(render_depth(o_, p->format));
    const int64_t budget = o_.max_memory.value_or(default_memory_budget());
    const std::string encoder = format_.still() ? "" : o_.codec.empty() ? format_.codec : o_.codec;
    const int64_t fixed = kBaseMemory + encoder_memory(encoder, pixels);
    const int64_t fit = worlds > 0 ? (budget - fixed) / worlds - 3 : 64;
    if (fit < 1) {
        const auto mb = [](int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; };
        throw Failure(printable(o_.input) + ": a " + std::to_string(p->width) + " x " + std::to_string(p->height) +
                      " frame needs " + mb(fixed + 4 * worlds) + " to render, more than " +
                      (o_.max_memory ? "--max-memory " + mb(budget) : mb(budget) + ", half the memory available") +
                      "; give --max-memory more if the machine has it");
    }
    return static_cast<int>(std::min<int64_t>(o_.jobs.value_or(default_jobs()), fit));
}

void Render::produce_sequence(Pipeline &pipe) {
    for (int64_t i = 0; i < plan_.count(); ++i) {
        Work w;
        w.job = plan_.job(i);
        w.still = still_;
        w.half = still_half_;
        w.decode_file = still_ == nullptr;
        w.pts = i;
        if (!pipe.push(std::move(w))) return;
    }
    still_.reset();  // the last frame's work holds it now
}

void Render::produce_video(MediaReader &reader, Pipeline &pipe) {
    const AVStream *st = reader.video();
    const VideoClock clock(reader);
    FrameRate stream_rate;
    if (clock.rate_num() > 0 && clock.rate_den() > 0)
        stream_rate = {static_cast<A_u_long>(clock.rate_num()), static_cast<A_long>(clock.rate_den())};
    const FrameRate rate = o_.rate.value_or(stream_rate);
    source_.input = reader.format();
    source_.video_stream = st->index;
    source_.time_base_num = st->time_base.num;
    source_.time_base_den = st->time_base.den;
    source_.frame_rate_num = static_cast<int>(stream_rate.time_scale);
    source_.frame_rate_den = stream_rate.time_step;
    source_.copy_others = !o_.no_audio;
    reader.keep_other_streams(!format_.still() && !o_.no_audio);

    const int64_t first = plan_.frames() ? plan_.frames()->first : 0;
    const int64_t last = plan_.frames() ? plan_.frames()->last : std::numeric_limits<int64_t>::max();
    std::optional<int64_t> start;  // timestamp of frame `first`, in the stream's time base
    int64_t zero = AV_NOPTS_VALUE;  // timestamp of frame 0
    int64_t index = 0;
    std::optional<Work> held;  // the only frame of a video that goes to one picture
    // Other streams' packets since the last frame, moved as far as a later
    // first frame moves the video; what came before that frame is dropped.
    const auto move_others = [&](Packets &into) {
        for (PacketPtr &taken : reader.take_others()) {
            PacketPtr p = std::move(taken);
            const int64_t shift = clock.in_stream(*start - (zero == AV_NOPTS_VALUE ? 0 : zero), p->stream_index);
            if (shift > 0 && p->pts != AV_NOPTS_VALUE && p->pts < shift) continue;
            if (p->pts != AV_NOPTS_VALUE) p->pts -= shift;
            if (p->dts != AV_NOPTS_VALUE) p->dts -= shift;
            into.push_back(std::move(p));
        }
    };
    try {
        for (; index <= last; ++index) {
            AVFrame *f = reader.next();
            // Sound between frames (or after the last) goes on in pieces rather than piling up.
            while (f == nullptr && !reader.at_end()) {
                Work sound;
                sound.frame = false;
                move_others(sound.others);
                if (!pipe.push(std::move(sound))) return;
                f = reader.next();
            }
            if (f == nullptr) break;
            frames_read_ = index + 1;
            const int64_t ts = f->best_effort_timestamp;
            if (index == 0) {
                zero = ts;
                describe_source(source_, *f);
            }
            if (index < first) {
                reader.take_others();  // dropped with the frames before the first
                continue;
            }
            const bool timed = ts != AV_NOPTS_VALUE && zero != AV_NOPTS_VALUE;
            if (!start) {
                start = timed ? ts : clock.frame_ticks(index);
                reader.hold_others_up_to(kSoundPiece);
            }
            Work w;
            w.job.input = o_.input;
            w.job.output = plan_.output_pattern() ? plan_.output_pattern()->format(index) : o_.output;
            w.job.frame = plan_.host_frame(index);
            // --first-frame moves the timestamps' time by as many frames as the numbers.
            const std::optional<int64_t> ticks =
                timed && !o_.rate ? std::optional<int64_t>(clock.in_scale(ts - zero, static_cast<int>(rate.time_scale)) +
                                                           (w.job.frame - index) * rate.time_step)
                                  : std::nullopt;
            w.job.time = video_time(w.job.frame, ticks, rate);
            w.pts = timed ? ts - *start : clock.frame_ticks(index - first);
            move_others(w.others);
            w.half = reader.half_samples();
            w.decoded.reset(av_frame_clone(f));
            if (w.decoded == nullptr) throw std::bad_alloc();
            if (one_picture_) {
                if (held) throw one_picture_refusal();
                held = std::move(w);
                continue;
            }
            if (!pipe.push(std::move(w))) return;
        }
        if (held && !pipe.push(std::move(*held))) return;
        if (index <= first)
            throw Failure(printable(o_.input) + (plan_.frames() ? " has " + std::to_string(index) + " frames, none in --frames" : " holds no frames"));
        if (!reader.ended_early().empty() && index <= last) {
            const int64_t rendered = index - first;
            std::string note = printable(o_.input) + " ended early (" + reader.ended_early() + "): " +
                               std::to_string(rendered) + " frames rendered";
            if (expected_ > rendered) note += " of the " + std::to_string(expected_) + " its header gives";
            if (!o_.allow_truncated) throw Failure(note + "; --allow-truncated keeps such a render");
            truncated_ = std::move(note);
        }
        if (!plan_.frames() && !format_.still()) {
            // Packets after the last frame: the end of the sound.
            Work tail;
            tail.frame = false;
            move_others(tail.others);
            pipe.push(std::move(tail));
        }
    } catch (...) {
        if (index <= first) throw;
        Work failed;  // written after the frames read so far
        failed.error = std::current_exception();
        pipe.push(std::move(failed));
    }
}

void Render::work(host::Effect &fx, Pipeline &pipe) {
    StillEncoder encoder(format_, encode_options(o_));
    FrameConverter converter;
    // A video's frames come one after another at one size: a worker keeps its
    // two worlds for the next frame instead of asking for fresh zeroed pages.
    std::optional<host::World> src_kept, turned_kept, dst_kept;
    while (auto item = pipe.pop_work()) {
        auto &[order, w] = *item;
        Result r;
        r.output = w.job.output;
        r.pts = w.pts;
        r.others = std::move(w.others);
        r.frame = w.frame;
        try {
            if (w.error) std::rethrow_exception(w.error);
            if (w.frame) {
                std::optional<host::World> own;
                const host::World *src = w.still.get();
                bool input_alpha = source_.alpha;
                if (w.decoded != nullptr) {
                    host::World &kept = kept_world(src_kept, w.decoded->width, w.decoded->height,
                                                   render_depth(o_, w.decoded->format));
                    converter.fill_world(*w.decoded, kept);
                    w.decoded.reset();
                    src = &kept;
                    if (turn_.any()) {
                        host::World &upright = turn_.swap ? kept_world(turned_kept, kept.height(), kept.width(), kept.depth())
                                                          : kept_world(turned_kept, kept.width(), kept.height(), kept.depth());
                        turn(kept, upright, turn_);
                        src = &upright;
                    }
                } else if (w.decode_file) {
                    MediaReader reader(w.job.input, o_.max_pixels);
                    const AVFrame *f = reader.next();
                    if (f == nullptr) throw Failure(printable(w.job.input) + ": holds no picture");
                    input_alpha = has_alpha(f->format);
                    w.half = reader.half_samples();
                    src = &own.emplace(converter.to_world(*f, render_depth(o_, f->format)));
                }
                std::optional<host::World> fresh;
                host::World &dst = format_.still() ? fresh.emplace(src->width(), src->height(), src->depth())
                                                   : kept_world(dst_kept, src->width(), src->height(), src->depth());
                if (rendered_) {
                    rendered_(w.job.frame, dst);
                } else {
                    apply_settings(fx, settings_, w.job.frame);
                    const PF_Err err = fx.render(*src, dst, w.job.time.current_time, w.job.time.time_step, w.job.time.time_scale);
                    if (err != PF_Err_NONE)
                        throw Failure("the plug-in refused to render " + printable(w.job.input) + " (error " + std::to_string(err) + ")");
                }
                // The source is not needed for writing: free it before the encoder needs memory.
                own.reset();
                w.still.reset();
                r.alpha_dropped = drops_alpha(input_alpha) && see_through(dst);
                if (format_.still()) {
                    r.bytes = encoder.encode(std::move(dst), r.output == "-" ? "standard output" : printable(r.output),
                                             !drops_alpha(input_alpha), w.half);
                } else if (layout_known_.load(std::memory_order_acquire) && dst.width() == layout_.width &&
                           dst.height() == layout_.height) {
                    r.frame_for_encoder = encoder_frame(dst, layout_, converter);
                } else {
                    r.world.emplace(std::move(dst));
                    dst_kept.reset();
                }
            }
        } catch (...) {
            r.error = std::current_exception();
        }
        pipe.done(order, std::move(r));
    }
}

void Render::start_video(const Result &first, Progress &progress) {
    if (video_in_ == nullptr) {
        // Frames of a still or a sequence: the frame rate is the render's.
        const FrameRate rate = o_.rate.value_or(FrameRate{});
        source_.time_base_num = rate.time_step;
        source_.time_base_den = static_cast<int>(rate.time_scale);
        source_.frame_rate_num = static_cast<int>(rate.time_scale);
        source_.frame_rate_den = rate.time_step;
    }
    const bool to_stdout = o_.output == "-";
    if (!to_stdout) video_file_.emplace(o_.output);
    struct stat st {};
    std::FILE *out = to_stdout ? stdout : video_file_->stream();
    const bool seekable = ::fstat(::fileno(out), &st) == 0 && S_ISREG(st.st_mode);
    video_out_ = std::make_unique<VideoWriter>(out, seekable, to_stdout ? "standard output" : printable(o_.output), format_,
                                               encode_options(o_), source_, first.world->width(),
                                               first.world->height(), first.world->depth());
    layout_ = video_out_->layout();
    layout_known_.store(true, std::memory_order_release);
    if ((layout_.encoded_width != layout_.width || layout_.encoded_height != layout_.height) && !o_.quiet)
        progress.note(std::string(avcodec_find_encoder_by_name(o_.codec.empty() ? format_.codec : o_.codec.c_str())->name) +
                      " takes no odd size in " + av_get_pix_fmt_name(static_cast<AVPixelFormat>(layout_.pixel_format)) +
                      ": the " + std::to_string(layout_.width) + " x " + std::to_string(layout_.height) +
                      " frames are written as " + std::to_string(layout_.encoded_width) + " x " +
                      std::to_string(layout_.encoded_height) +
                      ", without the last column or row (full chroma, as --pix-fmt yuv444p, keeps them)");
}

void Render::write(Pipeline &pipe, Progress &progress) {
    bool alpha_noted = false;
    while (auto r = pipe.next_result()) {
        if (r->error) std::rethrow_exception(r->error);
        if (format_.still() && r->frame) {
            if (r->output == "-") {
                if (std::fwrite(r->bytes.data(), 1, r->bytes.size(), stdout) != r->bytes.size() || std::fflush(stdout) != 0)
                    throw Failure("cannot write to standard output: " + std::string(std::strerror(errno)));
            } else {
                // A frame past the count the input's header gave, or one made meanwhile.
                if (o_.no_overwrite) refuse_existing_output(r->output);
                OutputFile file(r->output);
                if (std::fwrite(r->bytes.data(), 1, r->bytes.size(), file.stream()) != r->bytes.size())
                    throw Failure("cannot write " + printable(r->output) + ": " + std::strerror(errno));
                file.commit();
            }
        } else if (!format_.still()) {
            if (video_out_ == nullptr && r->frame) start_video(*r, progress);
            for (PacketPtr &p : r->others)
                if (video_out_) video_out_->write_other(std::move(p));
            if (r->world) video_out_->write(*r->world, r->pts);
            if (r->frame_for_encoder) video_out_->write(*r->frame_for_encoder, r->pts);
        }
        if (r->alpha_dropped && !alpha_noted && !o_.quiet) {
            alpha_noted = true;
            progress.note("the effect left pixels see-through (as \"Output Mode\" \"Corrupt Only\" does), but " +
                          printable(o_.input) + " has no alpha, so " +
                          (o_.output == "-" ? std::string("the output") : printable(o_.output)) +
                          " has none: those pixels show their colour, opaque; --pix-fmt with alpha (rgba, yuva420p, ...) "
                          "keeps it");
        }
        if (r->frame) progress.frame_done();
    }
    if (video_out_) {
        video_out_->finish();
        if (video_file_) video_file_->commit();
    }
}

}  // namespace

PixelDepth render_depth(const Options &o, int pixel_format) {
    if (o.depth) return *o.depth == 32 ? PixelDepth::Float : *o.depth == 16 ? PixelDepth::Deep : PixelDepth::Eight;
    return is_float_format(pixel_format) ? PixelDepth::Float : is_deep_format(pixel_format) ? PixelDepth::Deep : PixelDepth::Eight;
}

void run_render(host::Effect &fx, const EffectLoader &load, const Options &o, const RenderPlan &plan,
                const RenderedFrames &rendered) {
    Render(fx, load, o, plan, rendered).run();
}

}  // namespace splintra::cli
