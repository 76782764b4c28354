// The render's writer: the workers' results in frame order, into still
// files or one video file.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/errors.h"
#include "cli/render_files.h"
#include "cli/render_pipeline.h"

namespace splintra::cli {

// Called for the first result that has a frame, which must hold a world: workers convert to the
// encoder's layout only after layout_known_ is set, and that happens here.
void Render::start_video(const Result &first, Progress &progress) {
    if (video_in_ == nullptr) {
        // Frames of a still or a sequence: the frame rate is the render's.
        const FrameRate rate = o_.rate.value_or(FrameRate{});
        // The time base is one frame long, because produce_sequence numbers its pts 0, 1, 2: at 24
        // frames a second it is 1/24.
        source_.time_base_num = rate.time_step;
        source_.time_base_den = static_cast<int>(rate.time_scale);
        source_.frame_rate_num = static_cast<int>(rate.time_scale);
        source_.frame_rate_den = rate.time_step;
    }
    const bool to_stdout = o_.output == "-";
    if (!to_stdout) video_file_.emplace(o_.output);
    struct stat st {};
    std::FILE *out = to_stdout ? stdout : video_file_->stream();
    // Only a regular file counts as seekable, so a pipe does not, nor does a stream fstat fails
    // on.
    const bool seekable = ::fstat(::fileno(out), &st) == 0 && S_ISREG(st.st_mode);
    EncodeOptions options = encode_options(o_);
    options.limits = encoder_limits_;
    video_out_ = std::make_unique<VideoWriter>(out, seekable, to_stdout ? "standard output" : printable(o_.output), format_,
                                               options, source_, first.world->width(),
                                               first.world->height(), first.world->depth());
    // The layout is stored in full before the flag is released; a worker that sees the flag set
    // through its acquire load therefore sees the whole layout. It must not change after that.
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

// Takes the results one at a time in frame order. A failed one is rethrown at its place, after the
// frames before it are written, and skips the finish and commit at the end.
void Render::write(Pipeline &pipe, Progress &progress) {
    bool alpha_noted = false;
    while (auto r = pipe.next_result()) {
        if (r->error) std::rethrow_exception(r->error);
        if (format_.still() && r->frame) {
            if (r->output == "-") {
                // The flush brings out a write error that buffering would otherwise hide until
                // later.
                if (std::fwrite(r->bytes.data(), 1, r->bytes.size(), stdout) != r->bytes.size() || std::fflush(stdout) != 0)
                    throw Failure("cannot write to standard output: " + std::string(std::strerror(errno)));
            } else {
                // A frame past the count the input's header gave, or one made meanwhile.
                if (o_.no_overwrite) refuse_existing_output(r->output);
                OutputFile file(r->output);
                if (std::fwrite(r->bytes.data(), 1, r->bytes.size(), file.stream()) != r->bytes.size())
                    throw Failure("cannot write " + printable(r->output) + ": " + std::strerror(errno));
                // Reached only when every byte was accepted, so a failed write leaves the file
                // uncommitted.
                file.commit();
            }
        } else if (!format_.still()) {
            // The writer needs a frame's size and depth, so a result with only sound cannot start
            // it. Other streams' packets that come before it exists are freed with their result.
            if (video_out_ == nullptr && r->frame) start_video(*r, progress);
            for (PacketPtr &p : r->others)
                if (video_out_) video_out_->write_other(std::move(p));
            // A frame comes either as a world still to be converted or already in the encoder's
            // layout; a result with only sound has neither.
            if (r->world) video_out_->write(*r->world, r->pts);
            if (r->frame_for_encoder) video_out_->write(*r->frame_for_encoder, r->pts);
        }
        // Noted once for the whole render, however many frames lose their alpha.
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
    // The writer finishes before the file is committed, as finishing may still write to it. Stills
    // never make a writer, and standard output has no file to commit.
    if (video_out_) {
        video_out_->finish();
        if (video_file_) video_file_->commit();
    }
}

}  // namespace splintra::cli
