// What the host serves the plug-in during a command: the basic suite with
// the "PF ANSI Suite", the "PF Iterate8 Suite" (on a pool of threads) and
// both versions of the project's float world suite, and add_param collecting the parameter
// records.
#pragma once

#include <memory>
#include <vector>

#include "host/thread_pool.h"
#include "sdk/effect_sdk.h"
#include "sdk/float_worlds.h"

namespace splintra::host {

// The plug-in's one entry point, however the host got hold of it.
using EffectMainFn = PF_Err (*)(PF_Cmd, PF_InData *, PF_OutData *, PF_ParamDef *[], PF_LayerDef *,
                                void *);

// The "PF ANSI Suite" the host serves: sprintf bounded by return_msg's size.
const PF_ANSICallbacksSuite1 &ansi_suite();

// How a world of a render lies, as the float world suite tells the plug-in.
struct WorldLayout {
    PixelDepth depth = PixelDepth::Eight;
    PixelOrder order = PixelOrder::Argb;
    bool rows_up = false;  // stored bottom-up: data is the top row, the rows below at lower addresses
};
struct RenderWorlds {
    WorldLayout source, output;
};

// The switches let tests play a host that refuses.
class HostServices {
public:
    HostServices();
    ~HostServices();
    HostServices(const HostServices &) = delete;
    HostServices &operator=(const HostServices &) = delete;

    bool refuse_ansi_suite = false;
    bool refuse_iterate_suite = false;
    // Threads the iteration suite spreads a call over; 1 runs it inline on
    // the calling thread. The pool is made on first use and remade when this
    // changes; it is joined when these services end.
    int iterate_threads = machine_threads();
    // Returned by iterate_generic after it has run every iteration, as from
    // a host that failed on its side (PF_Err_NONE: report the iterations').
    PF_Err iterate_error = PF_Err_NONE;
    int fail_add_param_at = 0;  // 1-based call number to refuse; 0 accepts every call
    PF_Err add_param_error = PF_Err_OUT_OF_MEMORY;

    // Runs the iteration suite's calls in place of the pool, for an adapter
    // whose host lends its own threads: it calls fn for every i in
    // [0, iterations) and returns the error of the lowest failing i, as the
    // pool does. Null: the pool.
    using Runner = PF_Err (*)(void *context, A_long iterations, void *refcon, ThreadPool::Iteration fn);
    Runner runner = nullptr;
    void *runner_context = nullptr;

    // The pool the iteration suite runs on, of iterate_threads threads (one
    // when no thread can be started); adapters may spread their own work on it.
    ThreadPool &pool();

    // An in_data wired to these services; the basic suite is served only
    // while a command made through call() runs.
    PF_InData in_data() const;
    // worlds: how the source (params[0]) and output worlds lie, as the
    // float world suite then says; null says nothing of them (not float,
    // their depth told by their row bytes, the effect's layout).
    PF_Err call(EffectMainFn entry, PF_Cmd cmd, PF_InData *in_data, PF_OutData *out_data,
                PF_ParamDef *params[], PF_LayerDef *output, const RenderWorlds *worlds = nullptr);
    // Runs command with the basic suite served, as call() runs the entry:
    // for tests that drive the render core directly.
    template <class Command>
    PF_Err serve(Command &&command) {
        Current scope(this);
        return command();
    }

    int outstanding_suites() const { return acquired_; }  // acquired and not yet released
    int add_param_calls() const { return add_param_calls_; }
    int iterate_calls() const { return iterate_calls_; }  // iterate_generic calls served
    const std::vector<PF_ParamDef> &added() const { return added_; }  // as the plug-in filled them
    void clear_added();

private:
    // Makes these the services of the commands run on this thread while it lives.
    struct Current {
        explicit Current(HostServices *services);
        ~Current();
        HostServices *previous;
    };

    static SPErr acquire_suite(const char *name, int32 version, const void **suite);
    static SPErr release_suite(const char *name, int32 version);
    static PF_Err iterate_generic(A_long iterations, void *refcon, ThreadPool::Iteration fn);
    static PF_Err add_param(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);

    std::unique_ptr<SPBasicSuite> basic_;
    int acquired_ = 0;
    int add_param_calls_ = 0;
    int iterate_calls_ = 0;
    std::vector<PF_ParamDef> added_;
    std::unique_ptr<ThreadPool> pool_;
};

}  // namespace splintra::host
