// The effect for scripts and the web page: the plug-in's EffectMain linked
// in, driven by the headless host's core as the command line drives it, with
// the command line's own settings text, keys and parameter listing. Pixels
// come and go as packed RGBA rows, top row first, 8 bits a channel.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cli/errors.h"
#include "cli/keyframes.h"
#include "cli/params_listing.h"
#include "cli/presets.h"
#include "cli/settings.h"
#include "host/headless_host.h"

namespace {

using splintra::host::Effect;
using splintra::host::World;

// One instance serves every call; a render resets it to the defaults first,
// so no call sees another's settings.
Effect &effect() {
    static const std::unique_ptr<Effect> fx = [] {
        auto made = std::make_unique<Effect>(&EffectMain);
#if defined(__EMSCRIPTEN_PTHREADS__)
        // No more than the loader's pool of workers (splintraThreads): a
        // thread started beyond it would wait forever on a page's main thread.
        made->services().iterate_threads = std::min(8, splintra::host::machine_threads());
#else
        made->services().iterate_threads = 1;  // the calling thread does it all
#endif
        return made;
    }();
    return *fx;
}

std::string g_text;   // the last text handed out: valid until the next call
std::string g_error;  // why the last call failed
double g_render_ms = 0;

// Runs a call, keeping its error text: returns false if it threw.
template <class Call>
bool guarded(Call &&call) {
    try {
        call();
        g_error.clear();
        return true;
    } catch (const std::exception &e) {
        g_error = e.what();
    } catch (...) {
        g_error = "unknown failure";
    }
    return false;
}

// The host's pixels are A, R, G, B bytes; read as a little-endian word an
// RGBA pixel is the ARGB one turned by a byte, which the compiler widens to
// whole SIMD registers.
static_assert(sizeof(PF_Pixel) == 4 && offsetof(PF_Pixel, alpha) == 0 && offsetof(PF_Pixel, blue) == 3);
void rgba_to_argb(const uint8_t *from, std::byte *to, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        uint32_t u;
        std::memcpy(&u, from + 4 * i, 4);
        u = std::rotl(u, 8);
        std::memcpy(to + 4 * i, &u, 4);
    }
}
void argb_to_rgba(const std::byte *from, uint8_t *to, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        uint32_t u;
        std::memcpy(&u, from + 4 * i, 4);
        u = std::rotr(u, 8);
        std::memcpy(to + 4 * i, &u, 4);
    }
}

std::vector<splintra::cli::Setting> settings_of(const char *text) {
    return splintra::cli::parse_preset(text == nullptr ? "" : text, "settings");
}

void apply(Effect &fx, const char *settings, int64_t frame) {
    splintra::cli::Options o;
    o.settings = settings_of(settings);
    fx.reset_to_defaults();
    splintra::cli::apply_settings(fx, o, frame);
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char *splintra_error() { return g_error.c_str(); }

EMSCRIPTEN_KEEPALIVE double splintra_render_ms() { return g_render_ms; }

// The parameter table as `splintra params --json` prints it.
EMSCRIPTEN_KEEPALIVE const char *splintra_params_json() {
    return guarded([] { g_text = splintra::cli::params_json(effect()); }) ? g_text.c_str() : nullptr;
}

// Every control's value as `splintra params --save` writes it.
EMSCRIPTEN_KEEPALIVE const char *splintra_preset_text(const char *settings) {
    return guarded([&] { g_text = splintra::cli::preset_text(effect(), settings_of(settings)); })
               ? g_text.c_str()
               : nullptr;
}

// The notes the command line prints for settings another control keeps from showing.
EMSCRIPTEN_KEEPALIVE const char *splintra_notes(const char *settings) {
    return guarded([&] {
        g_text.clear();
        for (const std::string &note : splintra::cli::inert_settings(effect(), settings_of(settings)))
            g_text += note + "\n";
    }) ? g_text.c_str()
       : nullptr;
}

// The value of each control (params[] index 1 on; count of them) at `frame`.
EMSCRIPTEN_KEEPALIVE int splintra_values(const char *settings, double frame, int32_t *out, int count) {
    return guarded([&] {
        Effect &fx = effect();
        apply(fx, settings, static_cast<int64_t>(frame));
        for (int i = 0; i < count; ++i) {
            const int index = i + 1;
            out[i] = index < static_cast<int>(fx.params().size()) && fx.params()[index].is_control()
                         ? fx.value(index)
                         : 0;
        }
    });
}

// Renders width x height packed RGBA pixels in place at `frame` (25 frames a
// second, as the command line's default --fps, so "Auto (frame)" seeds agree).
EMSCRIPTEN_KEEPALIVE int splintra_render(uint8_t *rgba, int width, int height, double frame,
                                         const char *settings) {
    return guarded([&] {
        if (width <= 0 || height <= 0) throw splintra::cli::UsageError("the picture has no pixels");
        Effect &fx = effect();
        apply(fx, settings, static_cast<int64_t>(frame));
        // A page renders the same picture over and over as a control moves:
        // the worlds stay for the next call of the same size. The render
        // writes every output pixel, so a world used before gives the
        // same bytes as a new one (the Node tests render settings one after
        // another at one size and compare each with a fresh native render).
        static std::unique_ptr<World> src, dst;
        if (!src || src->width() != width || src->height() != height) {
            src.reset();
            dst.reset();
            src = std::make_unique<World>(width, height, false);
            dst = std::make_unique<World>(width, height, false);
        }
        const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        // The worlds are packed, so one pass covers every row.
        rgba_to_argb(rgba, src->bytes(), pixels);
        const double start = emscripten_get_now();
        const PF_Err err = fx.render(*src, *dst, static_cast<A_long>(frame), 1, 25);
        g_render_ms = emscripten_get_now() - start;
        if (err != PF_Err_NONE)
            throw splintra::host::HostError("the effect refused to render (error " + std::to_string(err) + ")");
        argb_to_rgba(dst->bytes(), rgba, pixels);
    });
}

}  // extern "C"
