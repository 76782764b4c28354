/*
 * Runs a plug-in inside this process, supplying the callbacks it needs, the pixel memory it works
 * on and the commands that drive it. The suite callbacks find their HostServices through a
 * thread-local pointer that a Current object sets and restores, while add_param() gets it from
 * effect_ref. An Effect sends about, global set-up and parameter set-up at construction, and turns
 * the records collected by add_param() into defs_ and info_, which share their indices. Values set
 * later go into defs_, and each render passes the plug-in a copy of them with the source world in
 * slot 0.
 */
#include "host/headless_host.h"
#include "host/printable.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace splintra::host {

// ---------------------------------------------------------------- services

namespace {

// The plug-in's callbacks carry no context of ours, so the services of the
// command in progress are found here. Commands run one at a time per thread.
thread_local HostServices *g_current = nullptr;

// The suite's sprintf is only ever handed return_msg, so its size bounds the write.
A_long ansi_sprintf(A_char *buffer, const A_char *format, ...) {
    // The limit counts the terminating zero, hence the + 1. The result is the length the full text
    // would need, so it can exceed what was written.
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
    va_end(args);
    return n;
}

const PF_ANSICallbacksSuite1 kAnsiSuite{&ansi_sprintf};

// Both name and version must match exactly. A null name matches nothing, and is caught before
// strcmp() could read it.
bool is_suite(const char *name, int32 version, const char *wanted, int32 wanted_version) {
    return name != nullptr && std::strcmp(name, wanted) == 0 && version == wanted_version;
}
bool is_ansi(const char *name, int32 version) {
    return is_suite(name, version, kPFANSISuite, kPFANSISuiteVersion1);
}
bool is_iterate(const char *name, int32 version) {
    return is_suite(name, version, kPFIterate8Suite, kPFIterate8SuiteVersion1);
}

}  // namespace

// Makes services current on this thread for this object's lifetime. The former pointer is put back
// rather than null, so a command started inside another leaves the outer one its services.
HostServices::Current::Current(HostServices *services) : previous(g_current) { g_current = services; }
HostServices::Current::~Current() { g_current = previous; }

HostServices::HostServices() : basic_(new SPBasicSuite{&acquire_suite, &release_suite}) {}
HostServices::~HostServices() = default;

PF_InData HostServices::in_data() const {
    PF_InData in{};
    in.inter.add_param = &add_param;
    // The plug-in hands effect_ref back to add_param(), which turns it into this object again. The
    // const_cast is there because add_param() then writes to the object.
    in.effect_ref = reinterpret_cast<PF_ProgPtr>(const_cast<HostServices *>(this));
    in.pica_basicP = basic_.get();
    in.time_step = 1;
    in.time_scale = 25;
    return in;
}

PF_Err HostServices::call(EffectMainFn entry, PF_Cmd cmd, PF_InData *in_data,
                          PF_OutData *out_data, PF_ParamDef *params[], PF_LayerDef *output) {
    return serve([&] { return entry(cmd, in_data, out_data, params, output, nullptr); });
}

void HostServices::clear_added() {
    added_.clear();
    // The count restarts too, so fail_add_param_at is measured from the start of the next
    // parameter set-up.
    add_param_calls_ = 0;
}

SPErr HostServices::acquire_suite(const char *name, int32 version, const void **suite) {
    static const PF_Iterate8Suite1 kIterateSuite{&iterate_generic};
    HostServices *self = g_current;
    // With no command in progress on this thread there are no services to ask. On each refusal
    // *suite is left untouched.
    if (self == nullptr || suite == nullptr) return 1;
    // kSPSuiteNotFoundError in spirit: any non-zero is a refusal.
    if (is_ansi(name, version) && !self->refuse_ansi_suite)
        *suite = &kAnsiSuite;
    else if (is_iterate(name, version) && !self->refuse_iterate_suite)
        *suite = &kIterateSuite;
    else
        return 1;
    // Counts suites held and not yet released, both kinds together; release_suite() takes one off
    // and refuses at zero.
    ++self->acquired_;
    return 0;
}

SPErr HostServices::release_suite(const char *name, int32 version) {
    HostServices *self = g_current;
    if (self == nullptr || !(is_ansi(name, version) || is_iterate(name, version)) || self->acquired_ == 0)
        return 1;
    --self->acquired_;
    return 0;
}

// Called on the thread that runs the command, so the command's services are
// the current ones; the pool's threads only ever run fn.
PF_Err HostServices::iterate_generic(A_long iterations, void *refcon, ThreadPool::Iteration fn) {
    HostServices *self = g_current;
    if (self == nullptr || fn == nullptr || iterations < 0) return PF_Err_BAD_CALLBACK_PARAM;
    ++self->iterate_calls_;
    const int threads = std::max(1, self->iterate_threads);
    // The pool is kept between calls and rebuilt only when the wanted thread count differs. The
    // old one is destroyed first, so the two never run side by side.
    if (!self->pool_ || self->pool_->threads() != threads) {
        self->pool_.reset();
        try {
            // The fallback pool is built for one thread, so a later call that wants more sees the
            // difference and tries again.
            self->pool_ = std::make_unique<ThreadPool>(threads);
        } catch (const std::system_error &) {
            // No thread to be had: the calling thread does it all.
            self->pool_ = std::make_unique<ThreadPool>(1);
        }
    }
    // A failure from the run itself wins. iterate_error is returned only when the run reported
    // none, so it can fail a call whose work was done.
    const PF_Err err = self->pool_->run(iterations, refcon, fn);
    return err != PF_Err_NONE ? err : self->iterate_error;
}

PF_Err HostServices::add_param(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
    auto *self = reinterpret_cast<HostServices *>(effect_ref);
    if (self == nullptr || def == nullptr || index != -1) return PF_Err_BAD_CALLBACK_PARAM;
    // Counted before the comparison, so with fail_add_param_at at 3 the third well-formed call
    // after a clear fails, with two records added.
    ++self->add_param_calls_;
    if (self->add_param_calls_ == self->fail_add_param_at) return self->add_param_error;
    // The record is copied, so the caller may reuse its own. The copy is shallow: a popup's
    // namesptr must stay valid until start() splits it.
    self->added_.push_back(*def);
    return PF_Err_NONE;
}

// ---------------------------------------------------------------- worlds

void World::Free::operator()(void *p) const {
#if defined(__linux__)
    // A mapping must go back through munmap() with its length, and a calloc block through free();
    // mapped, which is 0 for calloc, tells them apart.
    if (mapped != 0) {
        munmap(p, mapped);
        return;
    }
#endif
    std::free(p);
}

namespace {

#if defined(__linux__)
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A world of several huge pages gets a mapping of its own, aligned to them
// and marked for them: a block copied from a far place of the frame then
// misses the TLB once per 2 MiB rather than on every row. Like calloc's,
// the pages are zero and stay unmapped until touched. Null when the system
// refuses, and calloc is tried instead.
std::byte *map_huge(std::size_t bytes, std::size_t &mapped) {
    // Worlds below 8 MiB are left to calloc: 1920 x 1080 at 4 bytes is 8,294,400 bytes, just under
    // the 8,388,608 needed. The upper bound keeps the rounding and the extra page from
    // overflowing.
    if (bytes < 4 * kHugePage || bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
    // Rounded up to whole huge pages: the same frame at 8 bytes a pixel, 16,588,800 bytes, becomes
    // 8 pages or 16,777,216.
    const std::size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    // One huge page more than needed is mapped, since mmap() promises only ordinary page
    // alignment; somewhere inside lies an aligned run of size bytes.
    void *p = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto *base = static_cast<std::byte *>(p);
    // The distance from base to the next huge page boundary, 0 if it is already on one. A base 1.5
    // MiB past a boundary gives a lead of 0.5 MiB, leaving 1.5 MiB to cut off the end.
    const std::size_t lead = (kHugePage - reinterpret_cast<std::uintptr_t>(base) % kHugePage) % kHugePage;
    if (lead != 0) munmap(base, lead);
    // lead is less than a huge page, so this length is never zero.
    munmap(base + lead + size, kHugePage - lead);
    madvise(base + lead, size, MADV_HUGEPAGE);  // a hint: 4 KiB pages still work
    // Free needs this rounded size, not the one asked for, or the end of the mapping would stay
    // behind.
    mapped = size;
    return base + lead;
}
#else
std::byte *map_huge(std::size_t, std::size_t &) { return nullptr; }
#endif

}  // namespace

World::World(int32_t width, int32_t height, bool deep, int32_t rowbytes) : deep_(deep) {
    // Worked out in 64 bits, so a large width cannot overflow before it is checked: 536,870,912
    // pixels of 4 bytes make 2,147,483,648, one more than rowbytes can hold.
    const int64_t tight = static_cast<int64_t>(std::max(width, 0)) * (deep ? 8 : 4);
    if (rowbytes == 0) {
        if (tight > INT32_MAX) throw HostError("world too wide: " + std::to_string(width));
        rowbytes = static_cast<int32_t>(tight);
    }
    const int64_t rows = std::max(height, 0);
    const int64_t stride = std::max<int64_t>(rowbytes, 0);
    // At least one tight row is allocated, even at height 0. A 100 x 50 world of 4-byte pixels
    // with rowbytes 0 takes 50 x 400 = 20,000 bytes.
    size_ = static_cast<std::size_t>(std::max(rows * stride, tight));
    // Untouched pages stay unmapped, so huge sparse worlds stay cheap.
    std::size_t mapped = 0;
    if (std::byte *huge = map_huge(size_, mapped))
        memory_ = std::unique_ptr<std::byte, Free>(huge, Free{mapped});
    else
        memory_ = std::unique_ptr<std::byte, Free>(
            static_cast<std::byte *>(std::calloc(std::max<std::size_t>(size_, 1), 1)), Free{0});
    // calloc() may return null for a size of 0, so at least one byte is asked for; null here then
    // means that memory was refused.
    if (!memory_) throw HostError("out of memory for a " + std::to_string(size_) + "-byte world");
    def_.data = reinterpret_cast<PF_PixelPtr>(memory_.get());
    def_.rowbytes = rowbytes;
    def_.width = width;
    def_.height = height;
}

std::vector<std::byte> World::pixels() const {
    // Rows are packed with their padding left out, so the result depends on the picture and not on
    // rowbytes.
    const std::size_t row_bytes = static_cast<std::size_t>(width()) * (deep_ ? 8 : 4);
    std::vector<std::byte> out(row_bytes * static_cast<std::size_t>(height()));
    for (int32_t y = 0; y < height(); ++y)
        std::memcpy(out.data() + row_bytes * static_cast<std::size_t>(y), row(y), row_bytes);
    return out;
}

// ---------------------------------------------------------------- effect

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower() is undefined for most negative values, so bytes above 127 go through unsigned char
    // first.
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::vector<std::string> split_choices(const char *joined) {
    std::vector<std::string> out;
    if (joined == nullptr) return out;
    std::string_view rest(joined);
    // The last piece has no bar after it: substr() then takes all that is left, and the loop ends.
    for (;;) {
        const std::size_t bar = rest.find('|');
        out.emplace_back(rest.substr(0, bar));
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    return out;
}

// The fewest single-character insertions, deletions and replacements that turn a into b, kept in
// one row instead of a full table. For nose and noise it is 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is the diagonal for the next column, so it is saved before being
            // overwritten.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string range_text(A_long lo, A_long hi) {
    return std::to_string(lo) + " to " + std::to_string(hi);
}

}  // namespace

// Both ways in, a library file or a linked entry point, end in start(). It throws when a command
// is refused, so no Effect exists with its set-up half done.
Effect::Effect(const std::string &library_path) : library_(library_path) { start(); }
Effect::Effect(EffectMainFn linked) : library_(linked) { start(); }

void Effect::start() {
    const EffectMainFn main_fn = library_.entry();
    auto refused = [](const char *command, PF_Err err) {
        return HostError("plug-in refused " + std::string(command) + " (error " +
                             std::to_string(err) + ")",
                         err);
    };

    PF_InData in = services_.in_data();
    PF_OutData out{};
    if (PF_Err err = services_.call(main_fn, PF_Cmd_ABOUT, &in, &out, nullptr, nullptr))
        throw refused("about", err);
    about_.assign(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg));

    out = PF_OutData{};
    if (PF_Err err = services_.call(main_fn, PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, nullptr))
        throw refused("global set-up", err);
    version_ = out.my_version;
    out_flags_ = out.out_flags;
    out_flags2_ = out.out_flags2;

    out = PF_OutData{};
    services_.clear_added();
    PF_ParamDef layer{};
    layer.param_type = PF_Param_LAYER;
    PF_ParamDef *params[] = {&layer};
    if (PF_Err err = services_.call(main_fn, PF_Cmd_PARAMS_SETUP, &in, &out, params, nullptr))
        throw refused("parameter set-up", err);
    num_params_ = out.num_params;

    // The input layer goes first in both lists, so an added parameter's index equals its place in
    // the order of add_param() calls, counted from 1.
    defs_.push_back(layer);
    ParamInfo input;
    input.index = 0;
    input.id = 0;
    input.type = PF_Param_LAYER;
    input.name = "Input Layer";
    info_.push_back(std::move(input));
    std::string group;
    for (const PF_ParamDef &def : services_.added()) {
        const int index = static_cast<int>(defs_.size());
        defs_.push_back(def);
        ParamInfo p;
        p.index = index;
        p.id = def.uu.id;
        p.type = def.param_type;
        // The title in force is noted before the switch changes it, so an end record still belongs
        // to the group it closes, while a start record is taken out again below.
        p.group = group;
        p.name.assign(def.name, strnlen(def.name, sizeof def.name));
        switch (def.param_type) {
            case PF_Param_GROUP_START:
                group = p.name;
                p.group.clear();
                break;
            case PF_Param_GROUP_END:
                group.clear();
                break;
            case PF_Param_SLIDER:
                p.valid_min = def.u.sd.valid_min;
                p.valid_max = def.u.sd.valid_max;
                p.slider_min = def.u.sd.slider_min;
                p.slider_max = def.u.sd.slider_max;
                p.dephault = def.u.sd.dephault;
                break;
            case PF_Param_CHECKBOX:
                p.valid_max = p.slider_max = 1;
                p.dephault = def.u.bd.dephault;
                break;
            case PF_Param_POPUP:
                p.choices = split_choices(def.u.pd.u.namesptr);
                p.valid_min = p.slider_min = 1;
                p.valid_max = p.slider_max = def.u.pd.num_choices;
                p.dephault = def.u.pd.dephault;
                break;
            default:
                break;
        }
        info_.push_back(std::move(p));
    }
}

int Effect::find(std::string_view name) const {
    const std::string wanted = lower(name);
    std::vector<int> hits;
    for (const ParamInfo &p : info_) {
        if (!p.is_control()) continue;
        // A control outside any group has the same text in both forms, but the single test still
        // adds its index only once.
        if (lower(p.name) == wanted || lower(p.qualified_name()) == wanted) hits.push_back(p.index);
    }
    if (hits.size() == 1) return hits.front();
    if (hits.empty()) {
        std::string message = "unknown parameter " + quoted(name);
        const std::vector<std::string> near = suggestions(name);
        for (std::size_t i = 0; i < near.size(); ++i)
            message += (i == 0 ? "; did you mean " : i + 1 == near.size() ? " or " : ", ") +
                       quoted(near[i]);
        throw HostError(near.empty() ? message : message + "?");
    }
    std::string message = "parameter " + quoted(name) + " is in several groups; write ";
    for (std::size_t i = 0; i < hits.size(); ++i)
        message += (i == 0 ? "" : i + 1 == hits.size() ? " or " : ", ") +
                   quoted(info_[static_cast<std::size_t>(hits[i])].qualified_name());
    throw HostError(message);
}

std::string Effect::unambiguous_name(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= info_.size())
        throw HostError("no parameter at index " + std::to_string(index));
    const ParamInfo &p = info_[static_cast<std::size_t>(index)];
    const auto same = std::count_if(info_.begin(), info_.end(), [&](const ParamInfo &q) {
        return q.is_control() && lower(q.name) == lower(p.name);
    });
    return same > 1 ? p.qualified_name() : p.name;
}

std::vector<std::string> Effect::suggestions(std::string_view name, std::size_t count) const {
    const std::string wanted = lower(name);
    // Suggest only what is plausibly a typo: at most about half the name changed.
    const std::size_t limit = std::max<std::size_t>(2, wanted.size() / 2);
    // The distance is at least the difference in length, so a name far longer
    // than every control costs no distance at all.
    const auto distance = [&](const std::string &candidate) {
        const std::size_t gap = std::max(wanted.size(), candidate.size()) - std::min(wanted.size(), candidate.size());
        return gap > limit ? gap : edit_distance(wanted, candidate);
    };
    std::vector<std::pair<std::size_t, std::string>> scored;
    for (const ParamInfo &p : info_) {
        if (!p.is_control()) continue;
        // The closer of the two spellings counts, so a typo in Noise/Enable is judged against the
        // full name and not only against Enable.
        const std::size_t d = std::min(distance(lower(p.name)), distance(lower(p.qualified_name())));
        // Offered in a form find() accepts, so a suggestion can be pasted as is.
        scored.emplace_back(d, unambiguous_name(p.index));
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (const auto &[d, n] : scored)
        if (d <= limit && out.size() < count && std::find(out.begin(), out.end(), n) == out.end())
            out.push_back(n);
    return out;
}

void Effect::set(std::string_view name, std::string_view text) {
    const int index = find(name);
    const ParamInfo &p = info_[static_cast<std::size_t>(index)];
    auto bad = [&](const std::string &why) {
        return HostError(quoted(unambiguous_name(index)) + ": " + why);
    };
    auto parse_int = [](std::string_view s, A_long &out) {
        const char *end = s.data() + s.size();
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        const auto [ptr, ec] = std::from_chars(s.data(), end, out);
        return ec == std::errc() && ptr == end && !s.empty();
    };
    // Each branch below either settles v or throws, so the record is written only after the text
    // has passed. The text is used as given, with no blanks trimmed.
    A_long v = 0;
    switch (p.type) {
        case PF_Param_SLIDER:
            if (!parse_int(text, v))
                throw bad(quoted(text) + " is not a whole number (valid range " +
                          range_text(p.valid_min, p.valid_max) + ")");
            if (v < p.valid_min || v > p.valid_max)
                throw bad(std::string(text) + " is outside the valid range " +
                          range_text(p.valid_min, p.valid_max));
            break;
        case PF_Param_CHECKBOX: {
            const std::string t = lower(text);
            if (t == "on" || t == "true" || t == "1")
                v = 1;
            else if (t == "off" || t == "false" || t == "0")
                v = 0;
            else
                throw bad(quoted(text) + " is not on, off, true, false, 1 or 0");
            break;
        }
        case PF_Param_POPUP: {
            // A full choice text is tried before a number: with choices 1, 2, 4 and 8, text 4
            // gives value 3, and so does text 3, which matches no choice.
            const std::string t = lower(text);
            const auto it = std::find_if(p.choices.begin(), p.choices.end(),
                                         [&](const std::string &c) { return lower(c) == t; });
            if (it != p.choices.end()) {
                v = static_cast<A_long>(it - p.choices.begin()) + 1;
            } else if (!parse_int(text, v) || v < 1 || v > p.valid_max) {
                std::string choices;
                for (std::size_t i = 0; i < p.choices.size(); ++i)
                    choices += (i ? ", " : "") + std::to_string(i + 1) + " " + quoted(p.choices[i]);
                throw bad(quoted(text) + " is not one of " + choices);
            }
            break;
        }
        default:
            throw bad("cannot be set");
    }
    set(index, v);
}

void Effect::set(int index, A_long v) {
    if (index < 1 || static_cast<std::size_t>(index) >= defs_.size())
        throw HostError("no parameter at index " + std::to_string(index));
    PF_ParamDef &def = defs_[static_cast<std::size_t>(index)];
    switch (def.param_type) {
        case PF_Param_SLIDER:
            def.u.sd.value = v;
            break;
        case PF_Param_CHECKBOX:
            def.u.bd.value = v;
            break;
        case PF_Param_POPUP:
            def.u.pd.value = v;
            break;
        default:
            throw HostError("parameter " + std::to_string(index) + " holds no value");
    }
}

A_long Effect::value(int index) const {
    if (index < 1 || static_cast<std::size_t>(index) >= defs_.size())
        throw HostError("no parameter at index " + std::to_string(index));
    const PF_ParamDef &def = defs_[static_cast<std::size_t>(index)];
    switch (def.param_type) {
        case PF_Param_SLIDER:
            return def.u.sd.value;
        case PF_Param_CHECKBOX:
            return def.u.bd.value;
        case PF_Param_POPUP:
            return def.u.pd.value;
        default:
            throw HostError("parameter " + std::to_string(index) + " holds no value");
    }
}

void Effect::reset_to_defaults() {
    // Group records and the input layer are passed over, as set() would throw on them.
    for (const ParamInfo &p : info_)
        if (p.is_control()) set(p.index, p.dephault);
}

PF_Err Effect::render(const World &src, World &dst, A_long current_time, A_long time_step,
                      A_u_long time_scale) {
    std::vector<PF_ParamDef> defs = defs_;  // the host hands each render its own copies
    defs[0].u.ld = src.def();
    // These pointers stay good only while defs is not resized, so they are collected after the
    // copy is complete.
    std::vector<PF_ParamDef *> params;
    for (PF_ParamDef &d : defs) params.push_back(&d);

    PF_InData in = services_.in_data();
    in.current_time = current_time;
    in.time_step = time_step;
    in.time_scale = time_scale;
    PF_OutData out{};
    // The plug-in's error goes back to the caller as it is, not as an exception, and nothing is
    // read from out.
    return services_.call(library_.entry(), PF_Cmd_RENDER, &in, &out, params.data(), &dst.def());
}

}  // namespace splintra::host
