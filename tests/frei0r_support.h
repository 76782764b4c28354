// Fixtures for the frei0r filter's tests: the built splintra.so loaded as a
// frei0r host loads it, RGBA frames with known content, and the headless
// host's render of the same frame for comparison.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/sequence.h"
#include "frei0r/param_map.h"
#include "host/headless_host.h"

extern "C" {
#include <frei0r.h>
}

namespace splintra::testing {

// The f0r_ functions of the built filter.
class Frei0rLibrary {
public:
    // Never unloaded: LeakSanitizer's exit scan trips over the thread-local
    // blocks of a library that is gone.
    explicit Frei0rLibrary(const char *path = SPLINTRA_FREI0R_PATH)
        : handle_(::dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
        // Throwing here leaves the constructor unfinished, so the destructor does not run and
        // deinit is not called through an unset pointer.
        if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
        load(init, "f0r_init");
        load(deinit, "f0r_deinit");
        load(plugin_info, "f0r_get_plugin_info");
        load(param_info, "f0r_get_param_info");
        load(construct, "f0r_construct");
        load(destruct, "f0r_destruct");
        load(set_param, "f0r_set_param_value");
        load(get_param, "f0r_get_param_value");
        load(update, "f0r_update");
        // init waits until each symbol above has resolved, because a missing one throws first. It
        // pairs with the deinit in the destructor.
        init();
    }
    ~Frei0rLibrary() {
        // deinit must come before dlclose, while the handle is still held. RTLD_NODELETE then
        // keeps the code mapped after the close.
        deinit();
        ::dlclose(handle_);
    }
    // A copy would share the handle and run deinit and dlclose a second time.
    Frei0rLibrary(const Frei0rLibrary &) = delete;
    Frei0rLibrary &operator=(const Frei0rLibrary &) = delete;

    // These pointers must match the prototypes in frei0r.h by hand: dlsym returns a bare address,
    // so the compiler cannot catch a wrong signature.
    int (*init)();
    void (*deinit)();
    void (*plugin_info)(f0r_plugin_info_t *);
    void (*param_info)(f0r_param_info_t *, int);
    f0r_instance_t (*construct)(unsigned, unsigned);
    void (*destruct)(f0r_instance_t);
    // The value is passed by address: a double for sliders and checkboxes, a char * for strings,
    // so a string arrives as a pointer to a pointer.
    void (*set_param)(f0r_instance_t, f0r_param_t, int);
    void (*get_param)(f0r_instance_t, f0r_param_t, int);
    void (*update)(f0r_instance_t, double, const uint32_t *, uint32_t *);

private:
    // Fn is deduced from the member passed in, so the address is cast to that member's own type
    // and no signature is repeated at the call.
    template <class Fn>
    void load(Fn &fn, const char *name) {
        fn = reinterpret_cast<Fn>(::dlsym(handle_, name));
        if (fn == nullptr) throw std::runtime_error(std::string("missing ") + name);
    }
    void *handle_;
};

// One filter instance, driven through the library's functions only.
class Frei0rFilter {
public:
    // The filter keeps a reference to the library and calls destruct through it, so the library
    // must outlive the filter.
    Frei0rFilter(const Frei0rLibrary &lib, unsigned width, unsigned height)
        : lib_(lib), width_(width), height_(height), instance_(lib.construct(width, height)) {
        // A refused instance throws before construction ends, so the destructor does not pass a
        // null instance to destruct.
        if (instance_ == nullptr) throw std::runtime_error("f0r_construct refused");
    }
    ~Frei0rFilter() { lib_.destruct(instance_); }
    Frei0rFilter(const Frei0rFilter &) = delete;
    Frei0rFilter &operator=(const Frei0rFilter &) = delete;

    // The value goes through unchecked, which lets tests send NaN and numbers outside [0, 1] to
    // the library.
    void set_number(int index, double v) { lib_.set_param(instance_, &v, index); }
    void set_text(int index, const char *text) {
        // A null text is allowed here: the library then gets a valid address that holds a null
        // char *, which is a different case from a null value pointer.
        char *p = const_cast<char *>(text);  // frei0r's f0r_param_string is a char *
        lib_.set_param(instance_, &p, index);
    }
    double number(int index) const {
        // No slider fraction or checkbox value is -1, so getting -1 back means the library wrote
        // nothing, as the test of unknown indices expects.
        double v = -1;
        lib_.get_param(instance_, &v, index);
        return v;
    }
    std::string text(int index) const {
        char *p = nullptr;
        lib_.get_param(instance_, &p, index);
        return p ? p : "<null>";
    }
    void set_all(const host::Effect &fx, const std::string &frame_time = "25");
    std::vector<uint8_t> update(double time, const std::vector<uint8_t> &rgba) {
        // The frei0r interface takes pixels as uint32_t, so the bytes are copied into aligned
        // words and back, which leaves their order in memory as it was. A 29 x 21 frame has 2436
        // bytes and becomes 609 words. The frame must have the size given to the constructor.
        std::vector<uint32_t> in(rgba.size() / 4), out(in.size());
        std::memcpy(in.data(), rgba.data(), rgba.size());
        lib_.update(instance_, time, in.data(), out.data());
        std::vector<uint8_t> bytes(rgba.size());
        std::memcpy(bytes.data(), out.data(), bytes.size());
        return bytes;
    }

private:
    const Frei0rLibrary &lib_;
    unsigned width_, height_;
    f0r_instance_t instance_;
};

// Every control as the headless effect holds it, the way a host sets
// parameters: sliders as fractions, checkboxes as 0/1, popups by choice
// text. set(index, value) is f0r_set_param_value of some instance.
template <class Set>
void set_all_params(const host::Effect &fx, const std::string &frame_time, Set set) {
    const auto &list = frei0r::param_list();
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        // Two numberings meet here: i is the frei0r parameter index that set expects, while
        // table_index addresses the same control in the effect. The frame time has no row in the
        // table and takes its text from the argument.
        const params::Row *row = list[static_cast<std::size_t>(i)].row();
        if (row == nullptr) {
            const char *text = frame_time.c_str();
            set(i, &text);
            continue;
        }
        const A_long v = fx.value(list[static_cast<std::size_t>(i)].table_index);
        if (row->kind == params::Kind::Popup) {
            // The string needs a name of its own, since the pointer handed to set must stay valid
            // during the call.
            const std::string choice = frei0r::popup_text(*row, v);
            const char *text = choice.c_str();
            set(i, &text);
        } else {
            // A checkbox value converts directly to 0.0 or 1.0; a slider is scaled from its own
            // range to a fraction.
            const double d = row->kind == params::Kind::Slider ? frei0r::slider_to_unit(*row, v) : v;
            set(i, &d);
        }
    }
}

inline void Frei0rFilter::set_all(const host::Effect &fx, const std::string &frame_time) {
    // f0r_param_t is a plain void *, so const has to be cast away to pass the value on.
    set_all_params(fx, frame_time, [&](int i, const void *value) { lib_.set_param(instance_, const_cast<void *>(value), i); });
}

// Reading the editors' files.
// The text between open and close at or after from; npos when absent. std::regex
// is avoided: GCC 12 warns inside it under the sanitizers.
inline std::string between(const std::string &s, const std::string &open, const std::string &close, std::size_t &from) {
    const std::size_t start = s.find(open, from);
    // An empty result is ambiguous, since the two marks may stand side by side. Callers tell a
    // miss from an empty text by from being npos.
    if (start == std::string::npos) return from = std::string::npos, "";
    const std::size_t end = s.find(close, start + open.size());
    if (end == std::string::npos) return from = std::string::npos, "";
    // Moving from past the closing mark lets repeated calls walk the string. In "<a>x</a><a>y</a>"
    // the first call from 0 returns "x" and leaves from at 8, where the second "<a>" begins.
    from = end + close.size();
    return s.substr(start + open.size(), end - start - open.size());
}

inline std::map<std::string, std::string> attributes(const std::string &tag) {
    std::map<std::string, std::string> out;
    for (std::size_t at = 0, eq; (eq = tag.find("=\"", at)) != std::string::npos;) {
        // A name runs from the nearest space before the equals sign; with no space, rfind gives
        // npos and adding 1 wraps to 0, the start of the tag. In <p name="Seed"> the name starts
        // at 3 and the value ends at 13. A repeated name keeps its last value.
        const std::size_t name_start = tag.rfind(' ', eq) + 1, end = tag.find('"', eq + 2);
        out[tag.substr(name_start, eq - name_start)] = tag.substr(eq + 2, end - eq - 2);
        at = end + 1;
    }
    return out;
}

inline std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t at; (at = s.find(sep, start)) != std::string::npos; start = at + 1) out.push_back(s.substr(start, at - start));
    // The piece after the last separator is added even when empty, so n separators give n + 1
    // pieces: "a||b" split at '|' gives "a", "" and "b".
    out.push_back(s.substr(start));
    return out;
}

inline std::string unescaped(const std::string &s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        // The ampersand is already copied, so skipping four more characters drops "amp;". The
        // result is not scanned again: "&amp;lt;" becomes "&lt;". Other entities pass through
        // unchanged.
        if (s.compare(i, 5, "&amp;") == 0) i += 4;
    }
    return out;
}

// Every byte different from its neighbours, alpha included.
inline std::vector<uint8_t> busy_rgba(int32_t width, int32_t height, uint32_t salt = 1) {
    std::vector<uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Unsigned arithmetic wraps by definition, so the same size and salt give the same bytes
        // on each run; another salt gives another frame.
        uint32_t h = static_cast<uint32_t>(i) * 0x9E3779B1u ^ salt * 0x85EBCA77u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        out[i] = static_cast<uint8_t>(h >> 8);
    }
    return out;
}

inline std::unique_ptr<host::Effect> effect_with(const std::vector<cli::Setting> &settings) {
    // Settings that are not listed keep the effect's own defaults. A new effect per call keeps one
    // test's values out of the next.
    auto fx = std::make_unique<host::Effect>(SPLINTRA_PLUGIN_PATH);
    for (const cli::Setting &s : settings) fx->set(s.name, s.value);
    return fx;
}

// The headless host's render of frame `frame` at `fps`, as 'splintra render
// --frame N --fps R' times it, on RGBA bytes reordered to the plug-in's ARGB.
inline std::vector<uint8_t> reference_render(host::Effect &fx, const std::vector<uint8_t> &rgba, int32_t width,
                                             int32_t height, int64_t frame, const std::string &fps = "25") {
    host::World src(width, height, false), dst(width, height, false);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t *p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            // Alpha moves to the front: the bytes 10, 20, 30, 40 become alpha 40, red 10, green
            // 20, blue 30. The loop after the render reverses this.
            src.px8(x, y) = {p[3], p[0], p[1], p[2]};
        }
    const cli::HostTime t = cli::frame_time(frame, cli::parse_frame_rate(fps));
    // Throwing keeps an unrendered frame from being compared as if it were the reference.
    if (fx.render(src, dst, t.current_time, t.time_step, t.time_scale) != PF_Err_NONE)
        throw std::runtime_error("reference render refused");
    std::vector<uint8_t> out(rgba.size());
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const PF_Pixel &p = dst.px8(x, y);
            uint8_t *o = &out[(static_cast<std::size_t>(y) * width + x) * 4];
            o[0] = p.red, o[1] = p.green, o[2] = p.blue, o[3] = p.alpha;
        }
    return out;
}

// Every feature of the effect switched on, with values away from the defaults.
inline std::vector<cli::Setting> every_feature(bool auto_seed = true) {
    std::vector<cli::Setting> s{
        {"Block Size", "6"},         {"Corrupt Amount", "70"},       {"Displacement X", "9"},
        {"Displacement Y", "5"},     {"Block Jitter", "40"},         {"Block Shape", "Mixed"},
        {"Block Aspect", "4"},       {"Pixelate Blocks", "30"},      {"Edge Decay", "40"},
        {"Global Pixelate", "on"},   {"Global Pix Size", "3"},       {"Fill Pattern", "Scatter"},
        {"Fill Density", "60"},      {"Threshold", "10"},            {"Feather", "30"},
        {"Invert", "on"},            {"RGB Split/Enable", "on"},     {"Red Offset X", "3"},
        {"Red Offset Y", "-2"},      {"Green Offset X", "-3"},       {"Green Offset Y", "1"},
        {"Blue Offset X", "2"},      {"Blue Offset Y", "-1"},        {"Noise/Enable", "on"},
        {"Luminance Noise", "30"},   {"Chromatic Noise", "20"},      {"Temporal Freeze/Enable", "on"},
        {"Freeze Strength", "50"},   {"Motion Threshold", "20"},     {"Temporal Freeze/Mode", "Freeze Moving"},
        {"Seed", "7"},               {"Opacity", "80"},              {"Output Mode", "Corrupt Only"},
        {"Block Selection", "Even"},
    };
    // Without this entry Seed Mode keeps its default; with it the picture depends on the frame
    // number, which the timing checks need.
    if (auto_seed) s.push_back({"Seed Mode", "Auto (frame)"});
    return s;
}

}  // namespace splintra::testing
