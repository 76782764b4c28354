#include "host/services.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace splintra::host {

namespace {

// The plug-in's callbacks carry no context of ours, so the services of the
// command in progress are found here. Commands run one at a time per thread.
thread_local HostServices *g_current = nullptr;
// Set on every thread while it runs an iteration: a nested iterate_generic
// from there runs in turn rather than waiting on the pool it is part of.
thread_local bool g_iterating = false;
// The worlds of the command running on this thread, by their data.
struct WorldMark {
    const void *data = nullptr;
    WorldLayout layout;
};
thread_local WorldMark g_worlds[2];

// The suite's sprintf is only ever handed return_msg, so its size bounds the write.
A_long ansi_sprintf(A_char *buffer, const A_char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
    va_end(args);
    return n;
}

const PF_ANSICallbacksSuite1 kAnsiSuite{&ansi_sprintf};

bool is_suite(const char *name, int32 version, const char *wanted, int32 wanted_version) {
    return name != nullptr && std::strcmp(name, wanted) == 0 && version == wanted_version;
}
bool is_ansi(const char *name, int32 version) {
    return is_suite(name, version, kPFANSISuite, kPFANSISuiteVersion1);
}
bool is_iterate(const char *name, int32 version) {
    return is_suite(name, version, kPFIterate8Suite, kPFIterate8SuiteVersion1);
}
bool is_float_world(const char *name, int32 version) {
    return is_suite(name, version, kSplintraFloatWorldSuite, kSplintraFloatWorldSuiteVersion1) ||
           is_suite(name, version, kSplintraFloatWorldSuite, kSplintraFloatWorldSuiteVersion2);
}

const WorldLayout *mark_of(const PF_EffectWorld &world) {
    for (const WorldMark &m : g_worlds)
        if (world.data != nullptr && world.data == m.data) return &m.layout;
    return nullptr;
}

PF_Err world_is_float(const PF_EffectWorld *world, PF_Boolean *is_float) {
    if (world == nullptr || is_float == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const WorldLayout *layout = mark_of(*world);
    *is_float = layout != nullptr && layout->depth == PixelDepth::Float;
    return PF_Err_NONE;
}

PF_Err world_layout(const PF_EffectWorld *world, SplintraWorldLayout *layout) {
    if (world == nullptr || layout == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *layout = {0, kSplintraChannelsArgb, 0};
    if (const WorldLayout *m = mark_of(*world)) {
        layout->channel_bits = m->depth == PixelDepth::Float ? 32 : m->depth == PixelDepth::Deep ? 16 : 8;
        layout->channel_order = m->order == PixelOrder::Rgba ? kSplintraChannelsRgba : kSplintraChannelsArgb;
        layout->rows_up = m->rows_up ? 1 : 0;
    }
    return PF_Err_NONE;
}

// The second version begins as the first.
const SplintraFloatWorldSuite2 kFloatWorldSuite{&world_is_float, &world_layout};

// Marks the worlds of a command while it runs.
struct MarkedWorlds {
    MarkedWorlds(const void *source, const void *output, const RenderWorlds &worlds) {
        g_worlds[0] = {source, worlds.source};
        g_worlds[1] = {output, worlds.output};
    }
    ~MarkedWorlds() { g_worlds[0] = g_worlds[1] = {}; }
};

struct Marked {
    void *refcon;
    ThreadPool::Iteration fn;
    static PF_Err run(void *marked, A_long thread_index, A_long i, A_long iterations) {
        const auto &m = *static_cast<const Marked *>(marked);
        g_iterating = true;
        const PF_Err err = m.fn(m.refcon, thread_index, i, iterations);
        g_iterating = false;
        return err;
    }
};

PF_Err run_in_turn(A_long iterations, void *refcon, ThreadPool::Iteration fn) {
    for (A_long i = 0; i < iterations; ++i)
        if (const PF_Err err = fn(refcon, 0, i, iterations); err != PF_Err_NONE) return err;
    return PF_Err_NONE;
}

}  // namespace

const PF_ANSICallbacksSuite1 &ansi_suite() { return kAnsiSuite; }

HostServices::Current::Current(HostServices *services) : previous(g_current) { g_current = services; }
HostServices::Current::~Current() { g_current = previous; }

HostServices::HostServices() : basic_(new SPBasicSuite{&acquire_suite, &release_suite}) {}
HostServices::~HostServices() = default;

ThreadPool &HostServices::pool() {
    const int threads = std::max(1, iterate_threads);
    if (!pool_ || pool_->threads() != threads) {
        pool_.reset();
        try {
            pool_ = std::make_unique<ThreadPool>(threads);
        } catch (const std::system_error &) {
            // No thread to be had: the calling thread does it all.
            pool_ = std::make_unique<ThreadPool>(1);
        }
    }
    return *pool_;
}

PF_InData HostServices::in_data() const {
    PF_InData in{};
    in.inter.add_param = &add_param;
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(const_cast<HostServices *>(this));
    in.pica_basicP = basic_.get();
    in.time_step = 1;
    in.time_scale = 25;
    return in;
}

PF_Err HostServices::call(EffectMainFn entry, PF_Cmd cmd, PF_InData *in_data,
                          PF_OutData *out_data, PF_ParamDef *params[], PF_LayerDef *output,
                          const RenderWorlds *worlds) {
    if (worlds == nullptr) return serve([&] { return entry(cmd, in_data, out_data, params, output, nullptr); });
    const MarkedWorlds marked(params != nullptr && params[0] != nullptr ? params[0]->u.ld.data : nullptr,
                              output != nullptr ? output->data : nullptr, *worlds);
    return serve([&] { return entry(cmd, in_data, out_data, params, output, nullptr); });
}

void HostServices::clear_added() {
    added_.clear();
    add_param_calls_ = 0;
}

SPErr HostServices::acquire_suite(const char *name, int32 version, const void **suite) {
    static const PF_Iterate8Suite1 kIterateSuite{&iterate_generic};
    HostServices *self = g_current;
    if (self == nullptr || suite == nullptr) return 1;
    // kSPSuiteNotFoundError in spirit: any non-zero is a refusal.
    if (is_ansi(name, version) && !self->refuse_ansi_suite)
        *suite = &kAnsiSuite;
    else if (is_iterate(name, version) && !self->refuse_iterate_suite)
        *suite = &kIterateSuite;
    else if (is_float_world(name, version))
        *suite = &kFloatWorldSuite;  // either version
    else
        return 1;
    ++self->acquired_;
    return 0;
}

SPErr HostServices::release_suite(const char *name, int32 version) {
    HostServices *self = g_current;
    if (self == nullptr || !(is_ansi(name, version) || is_iterate(name, version) || is_float_world(name, version)) || self->acquired_ == 0)
        return 1;
    --self->acquired_;
    return 0;
}

// Called on the thread that runs the command, so the command's services are
// the current ones; the pool's threads only ever run fn.
PF_Err HostServices::iterate_generic(A_long iterations, void *refcon, ThreadPool::Iteration fn) {
    if (fn == nullptr || iterations < 0) return PF_Err_BAD_CALLBACK_PARAM;
    if (g_iterating) return run_in_turn(iterations, refcon, fn);
    HostServices *self = g_current;
    if (self == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    ++self->iterate_calls_;
    Marked marked{refcon, fn};
    const PF_Err err = self->runner ? self->runner(self->runner_context, iterations, &marked, &Marked::run)
                                    : self->pool().run(iterations, &marked, &Marked::run);
    return err != PF_Err_NONE ? err : self->iterate_error;
}

PF_Err HostServices::add_param(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
    auto *self = reinterpret_cast<HostServices *>(effect_ref);
    if (self == nullptr || def == nullptr || index != -1) return PF_Err_BAD_CALLBACK_PARAM;
    ++self->add_param_calls_;
    if (self->add_param_calls_ == self->fail_add_param_at) return self->add_param_error;
    self->added_.push_back(*def);
    return PF_Err_NONE;
}

}  // namespace splintra::host
