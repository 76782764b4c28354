// The render's workers: each takes a frame, converts it into a world,
// renders it through its own instance of the effect and encodes it for the
// writer.
#include <algorithm>
#include <cstdint>

#include "cli/errors.h"
#include "cli/image.h"
#include "cli/render_pipeline.h"
#include "host/scale.h"

namespace splintra::cli {

host::World &kept_world(std::optional<host::World> &w, int32_t width, int32_t height, PixelDepth depth) {
    if (!w || w->width() != width || w->height() != height || w->depth() != depth) w.emplace(width, height, depth);
    return *w;
}

namespace {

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

}  // namespace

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

}  // namespace splintra::cli
