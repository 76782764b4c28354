#include "ofx/render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/effect.h"
#include "host/pixels.h"
#include "host/world.h"
#include "params/param_table.h"

namespace splintra::ofxplugin {

using namespace ofx;
using params::Kind;
using params::kTable;

namespace {

struct Instance {
    host::Effect effect{&EffectMain};
    // The last frame's worlds, kept for the next one of the same size.
    std::unique_ptr<host::World> in, out;
    std::vector<std::pair<int, OfxParamHandle>> controls;  // table row, the host's parameter
    OfxImageClipHandle source = nullptr, output = nullptr;
};

Instance *instance_of(const Suites &s, OfxImageEffectHandle effect) {
    OfxPropertySetHandle props = nullptr;
    void *data = nullptr;
    if (s.effect->getPropertySet(effect, &props) != kOfxStatOK ||
        s.property->propGetPointer(props, kOfxPropInstanceData, 0, &data) != kOfxStatOK)
        return nullptr;
    return static_cast<Instance *>(data);
}

void post(const Suites &s, OfxImageEffectHandle effect, const char *text) {
    if (s.message) s.message->message(effect, kOfxMessageError, nullptr, "%s", text);
}

// The iteration suite's calls on the host's threads: each takes the next
// iteration until none is left or one has failed; the error reported is the
// lowest failing iteration's, as with the core's own pool.
struct Job {
    A_long iterations;
    void *refcon;
    host::ThreadPool::Iteration fn;
    std::atomic<A_long> next{0};
    std::atomic<bool> failed{false};
    std::vector<PF_Err> errors;
};

void run_share(unsigned int thread_index, unsigned int, void *arg) {
    Job &job = *static_cast<Job *>(arg);
    while (!job.failed.load(std::memory_order_relaxed)) {
        const A_long i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.iterations) return;
        if (const PF_Err err = job.fn(job.refcon, static_cast<A_long>(thread_index), i, job.iterations)) {
            job.errors[static_cast<std::size_t>(i)] = err;
            job.failed.store(true, std::memory_order_relaxed);
        }
    }
}

PF_Err run_on_host_threads(void *context, A_long iterations, void *refcon, host::ThreadPool::Iteration fn) {
    const Suites &s = *static_cast<const Suites *>(context);
    unsigned int cpus = 1;
    if (!s.threads || s.threads->multiThreadNumCPUs(&cpus) != kOfxStatOK || cpus == 0) cpus = 1;
    Job job{iterations, refcon, fn, {0}, {false},
            std::vector<PF_Err>(static_cast<std::size_t>(std::max<A_long>(iterations, 0)), PF_Err_NONE)};
    const unsigned int threads = static_cast<unsigned int>(std::min<A_long>(iterations, cpus));
    if (threads > 1 && s.threads->multiThread(&run_share, threads, &job) == kOfxStatOK) {
        // Done by the host's threads.
    } else {
        run_share(0, 1, &job);  // on this thread, where the host lends none
    }
    for (PF_Err err : job.errors)
        if (err != PF_Err_NONE) return err;
    return PF_Err_NONE;
}

// One image of a clip, released when this ends.
class Image {
public:
    Image(const Suites &s, OfxImageClipHandle clip, OfxTime time) : s_(s) {
        if (!clip || s.effect->clipGetImage(clip, time, nullptr, &handle_) != kOfxStatOK) handle_ = nullptr;
        if (!handle_) return;
        char *pixel_depth = nullptr, *pixel_components = nullptr;
        ok_ = s.property->propGetPointer(handle_, kOfxImagePropData, 0, &data_) == kOfxStatOK &&
              s.property->propGetIntN(handle_, kOfxImagePropBounds, 4, &bounds.x1) == kOfxStatOK &&
              s.property->propGetInt(handle_, kOfxImagePropRowBytes, 0, &rowbytes) == kOfxStatOK &&
              s.property->propGetString(handle_, kOfxImageEffectPropPixelDepth, 0, &pixel_depth) == kOfxStatOK &&
              s.property->propGetString(handle_, kOfxImageEffectPropComponents, 0, &pixel_components) == kOfxStatOK &&
              data_ != nullptr && pixel_depth != nullptr && pixel_components != nullptr;
        if (ok_) {
            depth = pixel_depth;
            components = pixel_components;
        }
    }
    ~Image() {
        if (handle_) s_.effect->clipReleaseImage(handle_);
    }
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;

    bool ok() const { return ok_; }
    int width() const { return bounds.x2 - bounds.x1; }
    int height() const { return bounds.y2 - bounds.y1; }
    // Row y of the picture in the host's coordinates, which count upward.
    unsigned char *row(int y) const {
        return static_cast<unsigned char *>(data_) + static_cast<std::ptrdiff_t>(y - bounds.y1) * rowbytes;
    }
    // The bytes from the first row in memory to the end of the last one's pixels.
    std::pair<const unsigned char *, const unsigned char *> span(PixelDepth pixels) const {
        const unsigned char *low = row(rowbytes >= 0 ? bounds.y1 : bounds.y2 - 1);
        const std::ptrdiff_t rows = std::max(height() - 1, 0);
        return {low, low + rows * std::abs(std::ptrdiff_t{rowbytes}) + std::ptrdiff_t{width()} * pixel_bytes(pixels)};
    }

    OfxRectI bounds{0, 0, 0, 0};
    int rowbytes = 0;
    std::string depth, components;

private:
    const Suites &s_;
    OfxPropertySetHandle handle_ = nullptr;
    void *data_ = nullptr;
    bool ok_ = false;
};

// The host's threads, for the conversions as for the render's bands.
host::RowSpread host_threads(const Suites &s) { return {&run_on_host_threads, const_cast<Suites *>(&s)}; }

// The effect's row 0 is the picture's top row, the host's last.
void to_world(const Suites &s, const Image &in, host::World &world) {
    host::to_world({reinterpret_cast<std::byte *>(in.row(in.bounds.y2 - 1)), -std::ptrdiff_t{in.rowbytes}},
                   world.def(), world.depth(), host_threads(s));
}

// A pixel in the host's own order, as the render leaves 8-bit and float ones.
template <class C>
struct HostPixel {
    C rgba[4];
};

void row_from_world(const PF_Pixel16 *src, uint16_t *dst, int n) { host::world_to_rgba16(src, dst, n); }
template <class C>
void row_from_world(const HostPixel<C> *src, C *dst, int n) {
    std::memcpy(dst, src, sizeof(HostPixel<C>) * static_cast<std::size_t>(n));
}

// The window's rows and columns inside the output image; those of them
// inside the source frame come from the render's world, or, with none, were
// rendered there in place; the rest are clear.
template <class C, class Pixel>
void from_world_rows(const host::World *world, const OfxRectI &frame, const OfxRectI &window, const Image &out,
                     int y_first, int y_end) {
    const int x1 = std::clamp(frame.x1, window.x1, window.x2), x2 = std::clamp(frame.x2, x1, window.x2);
    auto clear = [](C *p, int n) { std::memset(p, 0, 4 * sizeof(C) * static_cast<std::size_t>(std::max(n, 0))); };
    for (int y = y_first; y < y_end; ++y) {
        C *dst = reinterpret_cast<C *>(out.row(y)) + 4 * static_cast<std::ptrdiff_t>(window.x1 - out.bounds.x1);
        if (y < frame.y1 || y >= frame.y2) {
            clear(dst, window.x2 - window.x1);
            continue;
        }
        clear(dst, x1 - window.x1);
        if (world != nullptr) {
            const auto *src = reinterpret_cast<const Pixel *>(world->row(frame.y2 - 1 - y));
            row_from_world(src + (x1 - frame.x1), dst + 4 * (x1 - window.x1), x2 - x1);
        }
        clear(dst + 4 * (x2 - window.x1), window.x2 - x2);
    }
}

template <class C, class Pixel>
void from_world(const Suites &s, const host::World *world, const OfxRectI &frame, const OfxRectI &window,
                const Image &out) {
    host::for_rows(host_threads(s), window.y2 - window.y1, [&](int first, int end) {
        from_world_rows<C, Pixel>(world, frame, window, out, window.y1 + first, window.y1 + end);
    });
}

template <class C>
void from_host_order(const Suites &s, const host::World *world, const OfxRectI &frame, const OfxRectI &window,
                     const Image &out) {
    from_world<C, HostPixel<C>>(s, world, frame, window, out);
}

// The frame's rows and columns of an image as the plug-in is handed them:
// data at the frame's top row, the host's last, and each row below one
// step of the row bytes away, downward in memory when they are positive.
struct HostWorld {
    PF_LayerDef def;
    host::WorldLayout layout;
};
HostWorld host_world(const Image &image, const OfxRectI &frame, PixelDepth depth) {
    unsigned char *top = image.row(frame.y2 - 1) + std::ptrdiff_t{frame.x1 - image.bounds.x1} * pixel_bytes(depth);
    return {{0, reinterpret_cast<PF_PixelPtr>(top), std::abs(image.rowbytes), frame.x2 - frame.x1, frame.y2 - frame.y1},
            {depth, PixelOrder::Rgba, image.rowbytes > 0}};
}

bool contains(const OfxRectI &outer, const OfxRectI &inner) {
    return outer.x1 <= inner.x1 && outer.y1 <= inner.y1 && inner.x2 <= outer.x2 && inner.y2 <= outer.y2;
}

bool overlap(const Image &a, const Image &b, PixelDepth depth) {
    const auto [a0, a1] = a.span(depth);
    const auto [b0, b1] = b.span(depth);
    return a0 < b1 && b0 < a1;
}

OfxRectI intersect(const OfxRectI &a, const OfxRectI &b) {
    OfxRectI r{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
    if (r.x2 < r.x1) r.x2 = r.x1;
    if (r.y2 < r.y1) r.y2 = r.y1;
    return r;
}

// Sane bounds and rows wide enough for their pixels, so nothing is read or
// written outside an image the host handed over.
bool well_formed(const Image &image, PixelDepth depth) {
    if (image.bounds.x2 < image.bounds.x1 || image.bounds.y2 < image.bounds.y1) return false;
    const int64_t row_pixels = int64_t{image.width()} * pixel_bytes(depth);
    return std::llabs(int64_t{image.rowbytes}) >= row_pixels;
}

// The world an OpenFX depth goes into: float channels keep their bits in a
// float world, never passing through whole numbers.
std::optional<PixelDepth> world_depth(const std::string &ofx_depth) {
    if (ofx_depth == kOfxBitDepthByte) return PixelDepth::Eight;
    if (ofx_depth == kOfxBitDepthShort) return PixelDepth::Deep;
    if (ofx_depth == kOfxBitDepthFloat) return PixelDepth::Float;
    return std::nullopt;
}

// The effect's frame number for a host time: whole frames count from 0, a
// time between two frames belongs to the earlier one.
A_long frame_at(OfxTime time) {
    const double f = std::floor(time);
    if (!(f >= std::numeric_limits<A_long>::min() && f <= std::numeric_limits<A_long>::max())) return 0;
    return static_cast<A_long>(f);
}

OfxStatus read_values(const Suites &s, Instance &inst, OfxTime time) {
    for (const auto &[row, handle] : inst.controls) {
        int v = 0;
        if (s.param->paramGetValueAtTime(handle, time, &v) != kOfxStatOK) return kOfxStatFailed;
        // Choices count from 0 in OpenFX, from 1 in the effect.
        inst.effect.set(row, kTable[row].kind == Kind::Popup ? A_long{v} + 1 : A_long{v});
    }
    return kOfxStatOK;
}

}  // namespace

OfxStatus create_instance(const Suites &s, OfxImageEffectHandle effect) {
    OfxPropertySetHandle props = nullptr;
    OfxParamSetHandle set = nullptr;
    if (s.effect->getPropertySet(effect, &props) != kOfxStatOK || s.effect->getParamSet(effect, &set) != kOfxStatOK)
        return kOfxStatErrBadHandle;
    std::unique_ptr<Instance> inst;
    try {
        inst = std::make_unique<Instance>();
    } catch (const std::bad_alloc &) {
        return kOfxStatErrMemory;
    } catch (const std::exception &) {
        return kOfxStatFailed;
    }
    // The bands go to the host's threads, or in order on this one: the
    // core's own pool is never started inside a host.
    inst->effect.services().runner = &run_on_host_threads;
    inst->effect.services().runner_context = const_cast<Suites *>(&s);
    for (int i = 1; i < static_cast<int>(kTable.size()); ++i) {
        const Kind k = kTable[i].kind;
        if (k != Kind::Slider && k != Kind::Checkbox && k != Kind::Popup) continue;
        OfxParamHandle handle = nullptr;
        if (s.param->paramGetHandle(set, param_name(i).c_str(), &handle, nullptr) != kOfxStatOK)
            return kOfxStatErrBadHandle;
        inst->controls.emplace_back(i, handle);
    }
    if (s.effect->clipGetHandle(effect, kOfxImageEffectSimpleSourceClipName, &inst->source, nullptr) != kOfxStatOK ||
        s.effect->clipGetHandle(effect, kOfxImageEffectOutputClipName, &inst->output, nullptr) != kOfxStatOK)
        return kOfxStatErrBadHandle;
    if (s.property->propSetPointer(props, kOfxPropInstanceData, 0, inst.get()) != kOfxStatOK) return kOfxStatFailed;
    inst.release();
    return kOfxStatOK;
}

OfxStatus destroy_instance(const Suites &s, OfxImageEffectHandle effect) {
    delete instance_of(s, effect);
    OfxPropertySetHandle props = nullptr;
    if (s.effect->getPropertySet(effect, &props) == kOfxStatOK)
        s.property->propSetPointer(props, kOfxPropInstanceData, 0, nullptr);
    return kOfxStatOK;
}

OfxStatus regions_of_interest(const Suites &s, OfxImageEffectHandle effect, OfxPropertySetHandle in_args,
                              OfxPropertySetHandle out_args) {
    Instance *inst = instance_of(s, effect);
    OfxTime time = 0;
    OfxRectD rod{};
    if (!inst || s.property->propGetDouble(in_args, kOfxPropTime, 0, &time) != kOfxStatOK ||
        s.effect->clipGetRegionOfDefinition(inst->source, time, &rod) != kOfxStatOK)
        return kOfxStatFailed;
    const std::string name = std::string(kRegionOfInterestPrefix) + kOfxImageEffectSimpleSourceClipName;
    return s.property->propSetDoubleN(out_args, name.c_str(), 4, &rod.x1);
}

OfxStatus render(const Suites &s, OfxImageEffectHandle effect, OfxPropertySetHandle in_args) {
    Instance *inst = instance_of(s, effect);
    if (!inst) return kOfxStatErrBadHandle;
    OfxTime time = 0;
    OfxRectI window{};
    if (s.property->propGetDouble(in_args, kOfxPropTime, 0, &time) != kOfxStatOK ||
        s.property->propGetIntN(in_args, kOfxImageEffectPropRenderWindow, 4, &window.x1) != kOfxStatOK)
        return kOfxStatFailed;

    const Image src(s, inst->source, time);
    const Image out(s, inst->output, time);
    if (!src.ok() || !out.ok()) {
        post(s, effect, "Splintra: the host gave no source or output image for this frame.");
        return kOfxStatFailed;
    }
    const std::optional<PixelDepth> taken = world_depth(src.depth);
    if (src.components != kOfxImageComponentRGBA || out.components != kOfxImageComponentRGBA || !taken ||
        out.depth != src.depth) {
        post(s, effect,
             "Splintra takes RGBA images of 8-bit, 16-bit or 32-bit float channels, the same for source and output.");
        return kOfxStatErrImageFormat;
    }
    const PixelDepth depth = *taken;
    if (!well_formed(src, depth) || !well_formed(out, depth)) {
        post(s, effect, "Splintra: the host's image bounds or row bytes do not fit its pixels.");
        return kOfxStatErrImageFormat;
    }
    if (src.width() == 0 || src.height() == 0) {
        post(s, effect, "Splintra: the source image has no pixels.");
        return kOfxStatFailed;
    }
    if (s.effect->abort(effect)) return kOfxStatFailed;

    try {
        if (read_values(s, *inst, time) != kOfxStatOK) return kOfxStatFailed;
        const OfxRectI target = intersect(window, out.bounds);
        // 8-bit and float images are rendered from the host's source as it
        // lies, and into its output in place where the window holds the
        // whole frame (else into a frame of the host's layout, whose window
        // rows are then copied). 16-bit ones are rescaled into a deep world
        // and back.
        const bool converted = depth == PixelDepth::Deep;
        const bool in_place = !converted && contains(target, src.bounds) && !overlap(src, out, depth);
        const auto needs = [&](std::unique_ptr<host::World> &world, bool needed) {
            if (!needed) {
                world.reset();
            } else if (!world || world->width() != src.width() || world->height() != src.height() ||
                       world->depth() != depth) {
                world.reset();
                world = std::make_unique<host::World>(src.width(), src.height(), depth);
            }
        };
        try {
            needs(inst->in, converted);
            needs(inst->out, !in_place);
        } catch (const std::exception &) {
            inst->in.reset();
            inst->out.reset();
            post(s, effect, "Splintra: not enough memory for this frame.");
            return kOfxStatErrMemory;
        }
        PF_Err err = PF_Err_NONE;
        if (converted) {
            to_world(s, src, *inst->in);
            err = inst->effect.render(*inst->in, *inst->out, frame_at(time), 1, 1);
        } else {
            const HostWorld from = host_world(src, src.bounds, depth);
            HostWorld to = in_place ? host_world(out, src.bounds, depth)
                                    : HostWorld{inst->out->def(), {depth, PixelOrder::Rgba, false}};
            const host::RenderWorlds worlds{from.layout, to.layout};
            err = inst->effect.render(from.def, to.def, frame_at(time), 1, 1, &worlds);
        }
        if (err != PF_Err_NONE) {
            post(s, effect, "Splintra could not render this frame.");
            return kOfxStatFailed;
        }
        if (s.effect->abort(effect)) return kOfxStatFailed;
        const host::World *result = in_place ? nullptr : inst->out.get();
        if (depth == PixelDepth::Float)
            from_host_order<float>(s, result, src.bounds, target, out);
        else if (depth == PixelDepth::Deep)
            from_world<uint16_t, PF_Pixel16>(s, result, src.bounds, target, out);
        else
            from_host_order<uint8_t>(s, result, src.bounds, target, out);
    } catch (const std::bad_alloc &) {
        post(s, effect, "Splintra: not enough memory for this frame.");
        return kOfxStatErrMemory;
    } catch (const std::exception &) {
        return kOfxStatFailed;
    }
    return kOfxStatOK;
}

}  // namespace splintra::ofxplugin
