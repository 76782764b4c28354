// The render's reading side: the frames of a still, a sequence or a video,
// each with its host time and its place in the output, handed to the workers.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#include "cli/errors.h"
#include "cli/image.h"
#include "cli/render_pipeline.h"

namespace splintra::cli {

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

}  // namespace splintra::cli
