/*
 * Loads a plug-in file and plays the host's side of OpenFX for it in memory, enough to describe it
 * and render single frames. The plug-in calls back through tables of functions that read and write
 * plain maps. Construction runs load, describe, describe in the filter context and create
 * instance, in that order; describing fills one effect record, and the instance starts as a copy
 * of it with parameters at their defaults. Setting or animating a parameter then changes the
 * instance's keys, and rendering lends it two images for one call. The function tables and the
 * host record are shared by all hosts in the process.
 */
#include "tests/ofx/mini_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <thread>
#include <type_traits>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using namespace splintra::ofx;

// The handles the plug-in holds are pointers to these; it never looks inside.
struct OfxPropertySetStruct {
    // Every property keeps the values of the type it was last set with;
    // setting one index keeps the others.
    struct Value {
        std::vector<int> ints;
        std::vector<double> doubles;
        std::vector<std::string> strings;
        std::vector<void *> pointers;
    };
    // Sorted by name, so printing a set does not depend on the order in which the plug-in filled
    // it.
    std::map<std::string, Value> values;
};

struct OfxParamStruct {
    std::string type;
    OfxPropertySetStruct props;
    // Keys by time, held until the next one (the first also before it);
    // one key is a constant.
    std::map<double, int> keys{{0.0, 0}};
    // With keys {0: 1, 10: 5}, time 9.9 gives 1, time 10 gives 5 because upper_bound looks
    // strictly past the time, and time -3 finds the first key and gives 1. The map must not be
    // empty, or the first branch would read its end.
    int at(double time) const {
        auto it = keys.upper_bound(time);
        return it == keys.begin() ? it->second : std::prev(it)->second;
    }
};

struct OfxParamSetStruct {
    OfxPropertySetStruct props;
    // The plug-in holds raw pointers to these structs, so each lives on its own until the set is
    // destroyed or its name is defined again.
    std::map<std::string, std::unique_ptr<OfxParamStruct>> params;
};

struct OfxImageClipStruct {
    OfxPropertySetStruct props;
    splintra::testing::ofxhost::Image *image = nullptr;  // the frame being rendered
    // The properties handed out with a fetched image live in the clip, so fetching allocates no
    // handle and releasing has nothing to free.
    OfxPropertySetStruct image_props;
};

// One layout serves both as descriptor and as instance; the plug-in gets the address of either as
// its effect handle.
struct OfxImageEffectStruct {
    OfxPropertySetStruct props;
    OfxParamSetStruct params;
    std::map<std::string, std::unique_ptr<OfxImageClipStruct>> clips;
};

namespace splintra::testing::ofxhost {

namespace {

using Value = OfxPropertySetStruct::Value;

// Picks the vector that belongs to a type. Only the four specialisations below have a body, so a
// property of another type fails to link.
template <class T>
std::vector<T> &slot(Value &v);
template <>
std::vector<int> &slot(Value &v) { return v.ints; }
template <>
std::vector<double> &slot(Value &v) { return v.doubles; }
template <>
std::vector<std::string> &slot(Value &v) { return v.strings; }
template <>
std::vector<void *> &slot(Value &v) { return v.pointers; }

// T is the stored type and In the caller's, which differ for strings: a const char * is copied
// into a std::string. Setting index 1 of an empty int property to 7 leaves {0, 7}, the gap being
// filled with a default value.
template <class T, class In>
OfxStatus set_n(OfxPropertySetHandle set, const char *name, int first, int count, const In *values) {
    if (!set || !name || first < 0 || count < 0) return kOfxStatErrBadHandle;
    Value &v = set->values[name];
    // The values have to be moved out before the reset on the next line, which empties all four
    // vectors. An int property set as a string thus loses its ints, while another index of the
    // same type survives.
    std::vector<T> kept = std::move(slot<T>(v));  // the other indices of the same type stay
    v = {};
    std::vector<T> &out = slot<T>(v) = std::move(kept);
    // The vector grows when needed and is not shortened: writing two values over three leaves the
    // third in place.
    if (out.size() < static_cast<std::size_t>(first + count)) out.resize(static_cast<std::size_t>(first + count));
    for (int i = 0; i < count; ++i) out[static_cast<std::size_t>(first + i)] = T(values[i]);
    return kOfxStatOK;
}

// An unknown name and a bad index give different errors. A property that was last set with another
// type exists but has no values of type T, so asking for one gives the bad index error.
template <class T, class Out>
OfxStatus get_n(OfxPropertySetHandle set, const char *name, int first, int count, Out *values) {
    if (!set || !name) return kOfxStatErrBadHandle;
    const auto it = set->values.find(name);
    if (it == set->values.end()) return kOfxStatErrUnknown;
    std::vector<T> &in = slot<T>(it->second);
    // The range is checked as a whole before anything is written. With three values, first 1 and
    // count 3 need four, so the call fails and the caller's array stays untouched.
    if (first < 0 || static_cast<std::size_t>(first + count) > in.size()) return kOfxStatErrBadIndex;
    for (int i = 0; i < count; ++i) {
        // A string is returned as a pointer into the stored value, not as a copy. It stays good
        // only until that property is set again or its set is destroyed.
        if constexpr (std::is_same_v<T, std::string>)
            values[i] = in[static_cast<std::size_t>(first + i)].data();
        else
            values[i] = in[static_cast<std::size_t>(first + i)];
    }
    return kOfxStatOK;
}

// The entries are matched to the suite's members by position, so their order must follow the
// struct. The single forms pass one value at index i, the N forms c values from index 0. The last
// two, propReset and propGetDimension, are not offered.
const OfxPropertySuiteV1 kPropertySuite = {
    [](OfxPropertySetHandle s, const char *n, int i, void *v) { return set_n<void *>(s, n, i, 1, &v); },
    [](OfxPropertySetHandle s, const char *n, int i, const char *v) { return set_n<std::string>(s, n, i, 1, &v); },
    [](OfxPropertySetHandle s, const char *n, int i, double v) { return set_n<double>(s, n, i, 1, &v); },
    [](OfxPropertySetHandle s, const char *n, int i, int v) { return set_n<int>(s, n, i, 1, &v); },
    [](OfxPropertySetHandle s, const char *n, int c, void *const *v) { return set_n<void *>(s, n, 0, c, v); },
    [](OfxPropertySetHandle s, const char *n, int c, const char *const *v) {
        return set_n<std::string>(s, n, 0, c, v);
    },
    [](OfxPropertySetHandle s, const char *n, int c, const double *v) { return set_n<double>(s, n, 0, c, v); },
    [](OfxPropertySetHandle s, const char *n, int c, const int *v) { return set_n<int>(s, n, 0, c, v); },
    [](OfxPropertySetHandle s, const char *n, int i, void **v) { return get_n<void *>(s, n, i, 1, v); },
    [](OfxPropertySetHandle s, const char *n, int i, char **v) { return get_n<std::string>(s, n, i, 1, v); },
    [](OfxPropertySetHandle s, const char *n, int i, double *v) { return get_n<double>(s, n, i, 1, v); },
    [](OfxPropertySetHandle s, const char *n, int i, int *v) { return get_n<int>(s, n, i, 1, v); },
    [](OfxPropertySetHandle s, const char *n, int c, void **v) { return get_n<void *>(s, n, 0, c, v); },
    [](OfxPropertySetHandle s, const char *n, int c, char **v) { return get_n<std::string>(s, n, 0, c, v); },
    [](OfxPropertySetHandle s, const char *n, int c, double *v) { return get_n<double>(s, n, 0, c, v); },
    [](OfxPropertySetHandle s, const char *n, int c, int *v) { return get_n<int>(s, n, 0, c, v); },
    nullptr,
    nullptr,
};

// Uses find and not the index operator, which would add an empty clip under an unknown name.
OfxImageClipStruct *clip_named(OfxImageEffectHandle effect, const char *name) {
    const auto it = effect->clips.find(name);
    return it == effect->clips.end() ? nullptr : it->second.get();
}

// Filled by position as well; a null entry is a function this host does not offer, such as
// clipGetPropertySet and the four for image memory. The abort entry returns 0, so a render is
// never asked to stop.
const OfxImageEffectSuiteV1 kEffectSuite = {
    [](OfxImageEffectHandle e, OfxPropertySetHandle *p) {
        *p = &e->props;
        return kOfxStatOK;
    },
    [](OfxImageEffectHandle e, OfxParamSetHandle *p) {
        *p = &e->params;
        return kOfxStatOK;
    },
    [](OfxImageEffectHandle e, const char *name, OfxPropertySetHandle *p) {
        // Defining a name a second time replaces the clip, and handles to the earlier one no
        // longer point to anything.
        auto &clip = e->clips[name];
        clip = std::make_unique<OfxImageClipStruct>();
        *p = &clip->props;
        return kOfxStatOK;
    },
    [](OfxImageEffectHandle e, const char *name, OfxImageClipHandle *clip, OfxPropertySetHandle *p) {
        OfxImageClipStruct *c = clip_named(e, name);
        if (!c) return kOfxStatErrUnknown;
        *clip = c;
        // The caller may pass null when it wants only the clip and not its properties.
        if (p) *p = &c->props;
        return kOfxStatOK;
    },
    nullptr,
    [](OfxImageClipHandle clip, OfxTime, const OfxRectD *, OfxPropertySetHandle *image) {
        // A clip has an image only while render runs, so a fetch during describe or instance
        // creation fails here.
        if (!clip->image) return kOfxStatFailed;
        Image &im = *clip->image;
        OfxPropertySetStruct &p = clip->image_props;
        // The plug-in gets the image's own pixels, not a copy, so what it writes to the output is
        // in the caller's image when render returns.
        void *data = im.data.data();
        const char *depth = im.depth == splintra::PixelDepth::Float  ? kOfxBitDepthFloat
                            : im.depth == splintra::PixelDepth::Deep ? kOfxBitDepthShort
                                                                     : kOfxBitDepthByte;
        const char *components = kOfxImageComponentRGBA;
        set_n<void *>(&p, kOfxImagePropData, 0, 1, &data);
        // Reads four ints starting at x1, which depends on the rectangle holding x1, y1, x2 and y2
        // in that order with nothing between them.
        set_n<int>(&p, kOfxImagePropBounds, 0, 4, &im.bounds.x1);
        set_n<int>(&p, kOfxImagePropRowBytes, 0, 1, &im.rowbytes);
        set_n<std::string>(&p, kOfxImageEffectPropPixelDepth, 0, 1, &depth);
        set_n<std::string>(&p, kOfxImageEffectPropComponents, 0, 1, &components);
        *image = &p;
        return kOfxStatOK;
    },
    [](OfxPropertySetHandle) { return kOfxStatOK; },
    [](OfxImageClipHandle clip, OfxTime, OfxRectD *rod) {
        // The region of definition is taken from the image itself, so like the image it is known
        // only during a render.
        if (!clip->image) return kOfxStatFailed;
        const OfxRectI &b = clip->image->bounds;
        *rod = {double(b.x1), double(b.y1), double(b.x2), double(b.y2)};
        return kOfxStatOK;
    },
    [](OfxImageEffectHandle) { return 0; },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Every parameter the plug-in reads is an integer, a choice or a boolean:
// one int through the variadic arguments.
OfxStatus value_at_time(OfxParamHandle param, OfxTime time, ...) {
    std::va_list args;
    va_start(args, time);
    // The variadic list carries no types, so the type named here has to be what the plug-in
    // passes: the address of one int. A double parameter could not be read this way.
    int *out = va_arg(args, int *);
    va_end(args);
    // A group only holds other parameters and has no value to return.
    if (param->type == kOfxParamTypeGroup) return kOfxStatErrBadHandle;
    *out = param->at(time);
    return kOfxStatOK;
}

// Also by position. paramGetValue is null, so values can only be read with a time, through
// value_at_time; the keys and edit functions after it are null too.
const OfxParameterSuiteV1 kParameterSuite = {
    [](OfxParamSetHandle set, const char *type, const char *name, OfxPropertySetHandle *p) {
        // The reference is to the map's own slot, so assigning to it stores the new parameter, and
        // a repeated name drops the earlier one with its keys.
        auto &param = set->params[name];
        param = std::make_unique<OfxParamStruct>();
        param->type = type;
        if (p) *p = &param->props;
        return kOfxStatOK;
    },
    [](OfxParamSetHandle set, const char *name, OfxParamHandle *param, OfxPropertySetHandle *p) {
        const auto it = set->params.find(name);
        if (it == set->params.end()) return kOfxStatErrUnknown;
        *param = it->second.get();
        if (p) *p = &it->second->props;
        return kOfxStatOK;
    },
    [](OfxParamSetHandle set, OfxPropertySetHandle *p) {
        *p = &set->props;
        return kOfxStatOK;
    },
    [](OfxParamHandle param, OfxPropertySetHandle *p) {
        *p = &param->props;
        return kOfxStatOK;
    },
    nullptr,
    value_at_time,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Each call runs its function on nThreads threads, this one among them.
const OfxMultiThreadSuiteV1 kThreadSuite = {
    [](OfxThreadFunctionV1 fn, unsigned int n, void *arg) {
        std::vector<std::thread> threads;
        // For n = 4 the new threads get indices 1, 2 and 3, and the calling thread takes index 0
        // below. For n = 1 no thread is started.
        for (unsigned int i = 1; i < n; ++i) threads.emplace_back(fn, i, n, arg);
        fn(0, n, arg);
        // All threads are joined before returning, so arg may point to something on the caller's
        // stack.
        for (std::thread &t : threads) t.join();
        return kOfxStatOK;
    },
    [](unsigned int *n) {
        *n = std::max(1u, std::thread::hardware_concurrency());
        return kOfxStatOK;
    },
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Messages go to stderr under their type, which puts them in the test's output. The effect handle
// and the message's identifier are ignored, so persistent messages can share this function.
OfxStatus print_message(void *, const char *type, const char *, const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fprintf(stderr, "%s: ", type);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    return kOfxStatOK;
}
const OfxMessageSuiteV2 kMessageSuite = {print_message, print_message, nullptr};

// Nothing here fills this set, so a plug-in that asks for a host property is told it is unknown,
// unless it set that property itself.
OfxPropertySetStruct host_props;

// Name and version both have to match; otherwise the answer is null, and the plug-in has to cope
// without the suite. A null name is replaced first because a std::string cannot be built from one.
const void *fetch_suite(OfxPropertySetHandle, const char *name, int version) {
    const std::string n = name ? name : "";
    if (n == kOfxPropertySuite && version == 1) return &kPropertySuite;
    if (n == kOfxImageEffectSuite && version == 1) return &kEffectSuite;
    if (n == kOfxParameterSuite && version == 1) return &kParameterSuite;
    if (n == kOfxMultiThreadSuite && version == 1) return &kThreadSuite;
    if (n == kOfxMessageSuite && version == 2) return &kMessageSuite;
    return nullptr;
}

// The plug-in is given this address and may keep it, so the record has static lifetime instead of
// belonging to one MiniHost.
OfxHost host{&host_props, fetch_suite};

// The plug-in file, open while this lives.
class Module {
public:
    explicit Module(const std::string &path) {
#ifdef _WIN32
        handle_ = LoadLibraryA(path.c_str());
#else
        // RTLD_NOW resolves every function symbol at once, so a missing one fails here and not in
        // the middle of a render. RTLD_LOCAL keeps the plug-in's symbols from being used by
        // libraries loaded later.
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
        // A constructor that throws leaves no object, so the destructor does not run and never
        // sees a null handle.
        if (!handle_) throw HostError("cannot load " + path);
    }
    ~Module() {
#ifdef _WIN32
        FreeLibrary(static_cast<HMODULE>(handle_));
#else
        dlclose(handle_);
#endif
    }
    // A copy would close the same handle twice.
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
    // Fn is a function type, so symbol<int()> returns a pointer to a function that takes nothing
    // and returns an int. The type is taken on trust from the caller; only the name is looked up.
    template <class Fn>
    Fn *symbol(const char *name) const {
#ifdef _WIN32
        auto *p = reinterpret_cast<void (*)()>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
        auto *p = reinterpret_cast<void (*)()>(dlsym(handle_, name));
#endif
        if (!p) throw HostError(std::string("the plug-in has no ") + name);
        return reinterpret_cast<Fn *>(p);
    }

private:
    void *handle_ = nullptr;
};

// Each parameter is copied into a struct of its own, so changing the instance leaves the
// descriptor as the plug-in described it.
void copy_params(const OfxParamSetStruct &from, OfxParamSetStruct &to) {
    to.props = from.props;
    for (const auto &[name, param] : from.params) {
        auto copy = std::make_unique<OfxParamStruct>(*param);
        int value = 0;
        // A described default of 8 becomes the single key {0: 8}, which at() returns for any time.
        // A parameter without an int default, such as a group, keeps the initial key of 0.
        if (get_n<int>(&copy->props, kOfxParamPropDefault, 0, 1, &value) == kOfxStatOK) copy->keys = {{0.0, value}};
        to.params[name] = std::move(copy);
    }
}

}  // namespace

// The buffer holds rowbytes times height elements, all zero at first: 256 and rows 0 to 32 give
// 8192. It is sized from the arguments and not the members, so it does not depend on the order in
// which those are initialised.
Image::Image(OfxRectI b, PixelDepth d, int r)
    : bounds(b), depth(d), rowbytes(r), data(static_cast<std::size_t>(r) * static_cast<std::size_t>(b.y2 - b.y1)) {}

struct MiniHost::State {
    explicit State(const std::string &path) : module(path) {}
    OfxStatus call(const char *action, const void *handle, OfxPropertySetHandle in = nullptr) {
        return plugin->mainEntry(action, handle, in, nullptr);
    }
    OfxParamStruct &param(const std::string &name);
    // The default reply counts as success because a plug-in returns it for an action it does not
    // handle itself. Anything else throws with the action's name and the status.
    void require(const char *action, const void *handle, OfxPropertySetHandle in = nullptr) {
        const OfxStatus st = call(action, handle, in);
        if (st != kOfxStatOK && st != kOfxStatReplyDefault)
            throw HostError(std::string(action) + " failed with status " + std::to_string(st));
    }

    // Declared first, so it is destroyed last and the plug-in's code stays loaded while the other
    // members go.
    Module module;
    OfxPlugin *plugin = nullptr;
    OfxImageEffectStruct descriptor, instance;
    bool loaded = false, created = false;
};

// The steps have to stay in this order, since each relies on what the one before it left behind.
MiniHost::MiniHost(const std::string &path) : state_(std::make_unique<State>(path)) {
    State &s = *state_;
    if (s.module.symbol<int()>("OfxGetNumberOfPlugins")() < 1) throw HostError(path + " holds no plug-in");
    // Only the first plug-in of the file is used, even when it holds more.
    s.plugin = s.module.symbol<OfxPlugin *(int)>("OfxGetPlugin")(0);
    if (!s.plugin || std::strcmp(s.plugin->pluginApi, kOfxImageEffectPluginApi) != 0)
        throw HostError(path + " holds no image effect");
    // This comes before the load action because the host record is the plug-in's only way to fetch
    // the suites.
    s.plugin->setHost(&host);
    s.require(kOfxActionLoad, nullptr);
    s.loaded = true;
    s.require(kOfxActionDescribe, &s.descriptor);
    OfxPropertySetStruct context;
    const char *filter = kOfxImageEffectContextFilter;
    set_n<std::string>(&context, kOfxImageEffectPropContext, 0, 1, &filter);
    // Both describe actions get the same descriptor, so the clips and parameters defined for the
    // context end up next to the effect's own properties.
    s.require(kOfxImageEffectActionDescribeInContext, &s.descriptor, &context);

    s.instance.props = s.descriptor.props;
    // The context was passed to describe as an argument and is not in the copied properties, so
    // the instance gets it here, before the plug-in creates it.
    set_n<std::string>(&s.instance.props, kOfxImageEffectPropContext, 0, 1, &filter);
    copy_params(s.descriptor.params, s.instance.params);
    for (const auto &[name, clip] : s.descriptor.clips)
        s.instance.clips[name] = std::make_unique<OfxImageClipStruct>(*clip);
    s.require(kOfxActionCreateInstance, &s.instance);
    s.created = true;
}

// Undoes the construction in reverse, and only the steps that succeeded. It uses call and not
// require, because a destructor must not throw over a failing status.
MiniHost::~MiniHost() {
    if (state_->created) state_->call(kOfxActionDestroyInstance, &state_->instance);
    if (state_->loaded) state_->call(kOfxActionUnload, nullptr);
}

OfxParamStruct &MiniHost::State::param(const std::string &name) {
    const auto it = instance.params.params.find(name);
    if (it == instance.params.params.end()) throw HostError("the plug-in has no parameter " + name);
    return *it->second;
}

// Replaces the whole map, so it also ends an earlier animation.
void MiniHost::set(const std::string &name, int value) { state_->param(name).keys = {{0.0, value}}; }

// Keys {0: 1, 10: 5} hold 1 up to time 10 and 5 from there on. An empty map is refused because
// at() needs at least one key.
void MiniHost::animate(const std::string &name, std::map<double, int> keys) {
    if (keys.empty()) throw HostError("no keys for " + name);
    state_->param(name).keys = std::move(keys);
}

OfxStatus MiniHost::render(Image &source, Image &output, double time) {
    OfxImageClipStruct *src = clip_named(&state_->instance, kOfxImageEffectSimpleSourceClipName);
    OfxImageClipStruct *dst = clip_named(&state_->instance, kOfxImageEffectOutputClipName);
    if (!src || !dst) throw HostError("the plug-in defined no Source and Output clips");
    // Both images are only borrowed for this call and still belong to the caller.
    src->image = &source;
    dst->image = &output;
    OfxPropertySetStruct args;
    const double scale[2] = {1, 1};
    set_n<double>(&args, kOfxPropTime, 0, 1, &time);
    // The render window is the whole output, again read as four ints from x1 on, so the plug-in is
    // never asked for part of a frame.
    set_n<int>(&args, kOfxImageEffectPropRenderWindow, 0, 4, &output.bounds.x1);
    set_n<double>(&args, kOfxImageEffectPropRenderScale, 0, 2, scale);
    // The status is returned and not thrown, so a test can also check a render that is meant to
    // fail.
    const OfxStatus st = state_->call(kOfxImageEffectActionRender, &state_->instance, &args);
    // Clearing the pointers keeps the clips from referring to images that the caller may destroy
    // next.
    src->image = dst->image = nullptr;
    return st;
}

namespace {

void describe(std::string &out, const std::string &owner, const OfxPropertySetStruct &set) {
    char number[32];
    for (const auto &[name, v] : set.values) {
        out.append(owner).append(" ").append(name).append(":");
        for (const int i : v.ints) out.append(" ").append(std::to_string(i));
        for (const double d : v.doubles) {
            // 17 significant digits are enough to tell any two doubles apart, so 0.1 prints as
            // 0.10000000000000001. The longest such number is 24 characters, which fits the buffer
            // with the space and the final zero.
            std::snprintf(number, sizeof number, " %.17g", d);
            out.append(number);
        }
        for (const std::string &s : v.strings) out.append(" \"").append(s).append("\"");
        // Pointers are the plug-in's own addresses, which differ between builds.
        if (!v.pointers.empty()) out.append(" (").append(std::to_string(v.pointers.size())).append(" pointers)");
        out.append("\n");
    }
}

}  // namespace

// Prints the descriptor, not the instance, so the text is the same before and after parameters are
// set or frames rendered. Clips and parameters come out sorted by name, which means a change in
// their order of definition alone does not show.
std::string MiniHost::description() const {
    const OfxImageEffectStruct &d = state_->descriptor;
    std::string out;
    describe(out, "effect", d.props);
    for (const auto &[name, clip] : d.clips) describe(out, std::string("clip ").append(name), clip->props);
    for (const auto &[name, param] : d.params.params)
        describe(out, std::string("param ").append(name).append(" (").append(param->type).append(")"), param->props);
    return out;
}

}  // namespace splintra::testing::ofxhost
