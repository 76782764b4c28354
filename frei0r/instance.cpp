#include "frei0r/instance.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "host/host_error.h"
#include "params/param_table.h"

namespace splintra::frei0r {

namespace {

using params::Kind;

}  // namespace

std::unique_ptr<Instance> Instance::make(unsigned width, unsigned height, int threads) {
    // FFmpeg, GStreamer and MLT all keep a frame's bytes below 2^31; a larger
    // size is a host's mistake, refused before any arithmetic on it.
    constexpr uint64_t kMaxBytes = std::numeric_limits<int32_t>::max();
    if (uint64_t{width} * height * 4 > kMaxBytes) return nullptr;
    try {
        std::unique_ptr<Instance> self(
            new Instance(static_cast<int32_t>(width), static_cast<int32_t>(height), threads));
        return self;
    } catch (const std::exception &) {  // no memory, or the plug-in refused its set-up
        return nullptr;
    }
}

Instance::Instance(int32_t width, int32_t height, int threads)
    : width_(width),
      height_(height),
      fx_(&EffectMain),
      texts_(list().size()),
      frame_time_(*parse_frame_time(kDefaultFrameTime)) {
    // The plug-in is linked in, so its records are the table's.
    if (fx_.num_params() != params::kParamCount) throw host::HostError("parameter set-up");
    fx_.services().iterate_threads = threads;
    texts_[kFrameTimeIndex] = kDefaultFrameTime;
    for (std::size_t i = 0; i < list().size(); ++i)
        if (const params::Row *row = list()[i].row(); row && row->kind == Kind::Popup)
            texts_[i] = popup_text(*row, row->dephault);
}

A_long Instance::value(int index) const {
    if (index < 0 || index >= std::ssize(list()) || list()[static_cast<std::size_t>(index)].row() == nullptr) return 0;
    return fx_.value(list()[static_cast<std::size_t>(index)].table_index);
}

void Instance::set(int index, const void *value) {
    if (index < 0 || index >= std::ssize(list()) || value == nullptr) return;
    const Param &p = list()[static_cast<std::size_t>(index)];
    const params::Row *row = p.row();
    if (p.type == Type::String) {
        const char *text = *static_cast<const char *const *>(value);
        if (text == nullptr) return;
        if (row == nullptr) {
            if (const auto ft = parse_frame_time(text)) {
                frame_time_ = *ft;
                texts_[static_cast<std::size_t>(index)] = text;
            }
        } else {
            try {
                const A_long v = fx_.parse(p.table_index, text);
                fx_.set(p.table_index, v);
                texts_[static_cast<std::size_t>(index)] = popup_text(*row, v);
            } catch (const host::ValueError &) {
                // a text that names no choice keeps the value
            }
        }
        return;
    }
    const double number = *static_cast<const double *>(value);
    const auto v = row->kind == Kind::Slider ? slider_from_unit(*row, number) : checkbox_from(number);
    if (v) fx_.set(p.table_index, *v);
}

void Instance::get(int index, void *value) const {
    if (index < 0 || index >= std::ssize(list()) || value == nullptr) return;
    const Param &p = list()[static_cast<std::size_t>(index)];
    if (p.type == Type::String) {
        *static_cast<const char **>(value) = texts_[static_cast<std::size_t>(index)].c_str();
        return;
    }
    const A_long v = this->value(index);
    *static_cast<double *>(value) = p.type == Type::Bool ? (v != 0 ? 1.0 : 0.0) : slider_to_unit(*p.row(), v);
}

void Instance::update(double time, const uint32_t *in, uint32_t *out) {
    // A time that names no frame (ffmpeg's lost timestamps, NaN) takes the
    // count of updates before this one, which is right for a clip played in order.
    const int32_t frame = frame_at(frame_time_, time).value_or(static_cast<int32_t>(updates_ % (int64_t{1} << 31)));
    ++updates_;
    if (width_ == 0 || height_ == 0 || in == nullptr || out == nullptr) return;

    // frei0r's RGBA8888 holds R, G, B, A in memory, which the render reads
    // and writes as it lies (sdk/float_worlds.h). It reads the source while
    // it writes the output, so a host that hands one buffer as both has its
    // frame copied first.
    const A_long rowbytes = width_ * 4;
    const std::size_t bytes = static_cast<std::size_t>(rowbytes) * static_cast<std::size_t>(height_);
    const auto *in_bytes = reinterpret_cast<const std::byte *>(in);
    const auto *out_bytes = reinterpret_cast<const std::byte *>(out);
    const bool shared = in_bytes < out_bytes + bytes && out_bytes < in_bytes + bytes;
    if (shared) {
        copy_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
        std::memcpy(copy_.data(), in, bytes);
        in = copy_.data();
    }
    const PF_LayerDef input{0, reinterpret_cast<PF_PixelPtr>(const_cast<uint32_t *>(in)), rowbytes, width_, height_};
    PF_LayerDef output{0, reinterpret_cast<PF_PixelPtr>(out), rowbytes, width_, height_};
    const host::WorldLayout rgba{PixelDepth::Eight, PixelOrder::Rgba, false};
    const host::RenderWorlds worlds{rgba, rgba};
    // One frame per time step, so the render's frame index is the frame itself.
    const PF_Err err = fx_.render(input, output, frame, 1, 1, &worlds);
    // A frame the render refused (no memory for the mask) goes out unchanged
    // rather than as whatever the buffer held.
    if (err != PF_Err_NONE) std::memcpy(out, in, bytes);
}

}  // namespace splintra::frei0r
