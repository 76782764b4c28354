// The effect for scripts and the web page: the plug-in's EffectMain linked
// in, driven by the headless host's core as the command line drives it, with
// the command line's own settings text, keys and parameter listing. Pixels
// come and go as packed RGBA rows, top row first, 8 bits a channel.
#include <emscripten/emscripten.h>
#include <wasm_simd128.h>

#include <algorithm>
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
#include "render/cpu_features.h"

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

// The host's pixels are A, R, G, B bytes, a page's R, G, B, A: a shuffle of
// the bytes of each four pixels turns one into the other, from one world
// into another or in place.
static_assert(sizeof(PF_Pixel) == 4 && offsetof(PF_Pixel, alpha) == 0 && offsetof(PF_Pixel, blue) == 3);
template <int B0, int B1, int B2, int B3>
void shuffle_pixels(const std::byte *from, std::byte *to, std::size_t pixels) {
    std::size_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        const v128_t v = wasm_v128_load(from + 4 * i);
        wasm_v128_store(to + 4 * i, wasm_i8x16_shuffle(v, v, B0, B1, B2, B3, B0 + 4, B1 + 4, B2 + 4, B3 + 4, B0 + 8,
                                                      B1 + 8, B2 + 8, B3 + 8, B0 + 12, B1 + 12, B2 + 12, B3 + 12));
    }
    for (; i < pixels; ++i) {
        const std::byte *p = from + 4 * i;
        const std::byte q[4] = {p[B0], p[B1], p[B2], p[B3]};
        std::memcpy(to + 4 * i, q, 4);
    }
}
void rgba_to_argb(const World &from, World &to) {
    shuffle_pixels<3, 0, 1, 2>(from.bytes(), to.bytes(), from.size_bytes() / 4);
}
void argb_to_rgba(World &w) { shuffle_pixels<1, 2, 3, 0>(w.bytes(), w.bytes(), w.size_bytes() / 4); }

std::vector<splintra::cli::Setting> settings_of(const char *text) {
    return splintra::cli::parse_preset(text == nullptr ? "" : text, "settings");
}

void apply(Effect &fx, const char *settings, int64_t frame) {
    splintra::cli::Options o;
    o.settings = settings_of(settings);
    fx.reset_to_defaults();
    splintra::cli::apply_settings(fx, o, frame);
}

// The worlds a render of width x height pixels uses: the picture as the
// caller put it (RGBA), the source in the host's order, the output. A page
// renders the same picture over and over as a control moves: they stay for
// the next call of the same size, the picture too, so a page that keeps its
// picture here does not copy it in again. The render writes every output
// pixel, so a world used before gives the same bytes as a new one (the Node
// tests render settings one after another at one size and compare each with
// a fresh native render).
struct Worlds {
    std::unique_ptr<World> picture, src, dst;
};
Worlds &worlds(int width, int height) {
    static Worlds w;
    if (width <= 0 || height <= 0) throw splintra::cli::UsageError("the picture has no pixels");
    if (!w.src || w.src->width() != width || w.src->height() != height) {
        w = {};
        // Packed, so one pass of each conversion covers every row.
        w.picture = std::make_unique<World>(width, height, false);
        w.src = std::make_unique<World>(width, height, false);
        w.dst = std::make_unique<World>(width, height, false);
    }
    return w;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char *splintra_error() { return g_error.c_str(); }

EMSCRIPTEN_KEEPALIVE double splintra_render_ms() { return g_render_ms; }

// The kernels' level a render runs at (baseline or simd128).
EMSCRIPTEN_KEEPALIVE const char *splintra_isa() { return splintra::isa_name(splintra::render_isa()); }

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

// Where the caller puts the width x height packed RGBA pixels, top row
// first, that splintra_render reads; they stay there for the next renders of
// that size. Null if it failed.
EMSCRIPTEN_KEEPALIVE std::byte *splintra_picture(int width, int height) {
    std::byte *at = nullptr;
    guarded([&] { at = worlds(width, height).picture->bytes(); });
    return at;
}

// Renders the picture at splintra_picture(width, height) at `frame` (25
// frames a second, as the command line's default --fps, so "Auto (frame)"
// seeds agree) and returns where its width x height RGBA pixels are, valid
// until the next call; null if it failed.
EMSCRIPTEN_KEEPALIVE const std::byte *splintra_render(int width, int height, double frame, const char *settings) {
    const std::byte *out = nullptr;
    guarded([&] {
        Worlds &w = worlds(width, height);
        Effect &fx = effect();
        apply(fx, settings, static_cast<int64_t>(frame));
        rgba_to_argb(*w.picture, *w.src);
        const double start = emscripten_get_now();
        const PF_Err err = fx.render(*w.src, *w.dst, static_cast<A_long>(frame), 1, 25);
        g_render_ms = emscripten_get_now() - start;
        if (err != PF_Err_NONE)
            throw splintra::host::HostError("the effect refused to render (error " + std::to_string(err) + ")");
        argb_to_rgba(*w.dst);
        out = w.dst->bytes();
    });
    return out;
}

}  // extern "C"
