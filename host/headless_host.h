// A headless stand-in for the compositing host: loads an effect library,
// drives it through the same commands and records the host would, and renders
// frames into worlds it owns. Tests, the command-line renderer and the
// benchmarks all reach the plug-in through this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/thread_pool.h"
#include "sdk/effect_sdk.h"

namespace splintra::host {

using EffectMainFn = PF_Err (*)(PF_Cmd, PF_InData *, PF_OutData *, PF_ParamDef *[], PF_LayerDef *,
                                void *);

// A failure of the host or of the plug-in; code is the plug-in's PF_Err when
// it refused a command, PF_Err_NONE for the host's own failures.
class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string &message, PF_Err code = PF_Err_NONE)
        : std::runtime_error(message), code_(code) {}
    PF_Err code() const { return code_; }

private:
    PF_Err code_;
};

// An effect library loaded from a file, kept loaded while this lives, or
// an entry point linked into the program itself (a build with no loader).
class Library {
public:
    explicit Library(const std::string &path);  // throws HostError
    explicit Library(EffectMainFn linked) : entry_(linked) {}
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    EffectMainFn entry() const { return entry_; }

private:
    void *handle_ = nullptr;
    EffectMainFn entry_ = nullptr;
};

// What the host serves during a command: the basic suite with the "PF ANSI
// Suite" and the "PF Iterate8 Suite", and add_param collecting definitions.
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

    // An in_data wired to these services; the basic suite is served only
    // while a command made through call() runs.
    PF_InData in_data() const;
    PF_Err call(EffectMainFn entry, PF_Cmd cmd, PF_InData *in_data, PF_OutData *out_data,
                PF_ParamDef *params[], PF_LayerDef *output);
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

// A pixel buffer with the host's layout; rows may be padded.
class World {
public:
    // rowbytes 0 packs rows tightly. Memory starts zeroed.
    World(int32_t width, int32_t height, bool deep, int32_t rowbytes = 0);

    int32_t width() const { return def_.width; }
    int32_t height() const { return def_.height; }
    int32_t rowbytes() const { return def_.rowbytes; }
    bool deep() const { return deep_; }
    std::size_t size_bytes() const { return size_; }

    PF_LayerDef &def() { return def_; }
    const PF_LayerDef &def() const { return def_; }
    std::byte *bytes() { return reinterpret_cast<std::byte *>(def_.data); }
    const std::byte *bytes() const { return reinterpret_cast<const std::byte *>(def_.data); }
    std::byte *row(int32_t y) { return bytes() + static_cast<std::ptrdiff_t>(y) * def_.rowbytes; }
    const std::byte *row(int32_t y) const {
        return bytes() + static_cast<std::ptrdiff_t>(y) * def_.rowbytes;
    }
    PF_Pixel &px8(int32_t x, int32_t y) { return reinterpret_cast<PF_Pixel *>(row(y))[x]; }
    const PF_Pixel &px8(int32_t x, int32_t y) const {
        return reinterpret_cast<const PF_Pixel *>(row(y))[x];
    }
    PF_Pixel16 &px16(int32_t x, int32_t y) { return reinterpret_cast<PF_Pixel16 *>(row(y))[x]; }
    const PF_Pixel16 &px16(int32_t x, int32_t y) const {
        return reinterpret_cast<const PF_Pixel16 *>(row(y))[x];
    }

    // The W pixels of every row, padding left out, for comparing pictures.
    std::vector<std::byte> pixels() const;

private:
    // mapped: the bytes of a mapping of its own, 0 for calloc's memory.
    struct Free {
        std::size_t mapped;
        void operator()(void *p) const;
    };
    std::unique_ptr<std::byte, Free> memory_{nullptr, Free{0}};
    std::size_t size_ = 0;
    bool deep_;
    PF_LayerDef def_{};
};

// One parameter as the host sees it after parameter set-up.
struct ParamInfo {
    int index;  // position in params[]; 0 is the input layer
    A_long id;
    PF_ParamType type;
    std::string group;  // title of the enclosing group, empty outside any
    std::string name;
    A_long valid_min = 0, valid_max = 0, slider_min = 0, slider_max = 0, dephault = 0;
    std::vector<std::string> choices;  // popups, in value order from 1
    bool is_control() const {
        return type == PF_Param_SLIDER || type == PF_Param_CHECKBOX || type == PF_Param_POPUP;
    }
    std::string qualified_name() const { return group.empty() ? name : group + "/" + name; }
};

// A loaded effect instance: about, global set-up and parameter set-up run at
// construction, as the host runs them when an effect is applied.
class Effect {
public:
    explicit Effect(const std::string &library_path);  // throws HostError
    explicit Effect(EffectMainFn linked);                // throws HostError

    const std::string &about_text() const { return about_; }
    A_u_long version() const { return version_; }
    PF_OutFlags out_flags() const { return out_flags_; }
    PF_OutFlags2 out_flags2() const { return out_flags2_; }
    A_long num_params() const { return num_params_; }

    // Index 0 is the input layer; 1 onward in the order the plug-in added them.
    const std::vector<ParamInfo> &params() const { return info_; }

    // Finds a control by display name, ignoring case; a name used in more
    // than one group must be qualified by it ("Noise/Enable"). Throws HostError.
    int find(std::string_view name) const;
    // Controls whose names are closest to an unknown one, best first.
    std::vector<std::string> suggestions(std::string_view name, std::size_t count = 3) const;
    // The shortest name find() accepts for a control: its display name, or
    // "Group/Name" when the display name is used in more than one group.
    std::string unambiguous_name(int index) const;

    // Sets a control from text: sliders take whole numbers inside their valid
    // range, checkboxes on/off/true/false/1/0, popups a choice text or its
    // number. Nothing is clamped: a bad value throws HostError naming the range.
    void set(std::string_view name, std::string_view value);
    // Sets a control's raw value, unchecked, as a host might deliver anything.
    void set(int index, A_long value);
    A_long value(int index) const;
    A_long value(std::string_view name) const { return value(find(name)); }
    void reset_to_defaults();

    // One PF_Cmd_RENDER of src into dst; returns the plug-in's result.
    PF_Err render(const World &src, World &dst, A_long current_time = 0, A_long time_step = 1,
                  A_u_long time_scale = 25);

    EffectMainFn entry() const { return library_.entry(); }
    HostServices &services() { return services_; }

private:
    void start();  // about, global set-up and parameter set-up

    Library library_;
    HostServices services_;
    std::string about_;
    A_u_long version_ = 0;
    PF_OutFlags out_flags_ = 0;
    PF_OutFlags2 out_flags2_ = 0;
    A_long num_params_ = 0;
    std::vector<PF_ParamDef> defs_;  // the records the host keeps, values included
    std::vector<ParamInfo> info_;
};

}  // namespace splintra::host
