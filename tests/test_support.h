// Shared fixtures for the behaviour tests: the built plug-in loaded through
// the headless host, and small worlds with known content.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "host/headless_host.h"

namespace splintra::testing {

#if defined(SPLINTRA_LINKED_ENTRY)
// A build with the effect linked in (the WebAssembly one) has no file to load.
inline std::unique_ptr<host::Effect> load_effect() { return std::make_unique<host::Effect>(&EffectMain); }
#else
inline std::unique_ptr<host::Effect> load_effect() {
    return std::make_unique<host::Effect>(SPLINTRA_PLUGIN_PATH);
}
#endif

// The effect with every pass off: what it renders is the pass-through copy
// plus whatever a test switches on.
inline std::unique_ptr<host::Effect> load_quiet_effect() {
    auto fx = load_effect();
    fx->set("Corruption/Enable", "off");
    return fx;
}

// Pixels of either depth as four plain numbers, so one table of cases serves
// 8-bit and deep worlds, and a failure prints the channels.
struct Px {
    int32_t a, r, g, b;
    bool operator==(const Px &) const = default;
    friend std::ostream &operator<<(std::ostream &os, const Px &p) {
        return os << '(' << p.a << ", " << p.r << ", " << p.g << ", " << p.b << ')';
    }
};

inline Px get(const host::World &w, int32_t x, int32_t y) {
    if (w.deep()) {
        const PF_Pixel16 &p = w.px16(x, y);
        return {p.alpha, p.red, p.green, p.blue};
    }
    const PF_Pixel &p = w.px8(x, y);
    return {p.alpha, p.red, p.green, p.blue};
}

inline void put(host::World &w, int32_t x, int32_t y, Px p) {
    if (w.deep())
        w.px16(x, y) = {static_cast<A_u_short>(p.a), static_cast<A_u_short>(p.r), static_cast<A_u_short>(p.g),
                        static_cast<A_u_short>(p.b)};
    else
        w.px8(x, y) = {static_cast<A_u_char>(p.a), static_cast<A_u_char>(p.r), static_cast<A_u_char>(p.g),
                       static_cast<A_u_char>(p.b)};
}

// A float channel of fill_busy: the deep value as a float, or, for about
// one channel in five, a value no deep channel can hold.
inline float busy_float(uint32_t bits) {
    constexpr float kOutOfRange[] = {4.0f, 1e4f, -0.25f};
    const uint32_t pick = (bits >> 16) % 16;
    return pick < 3 ? kOutOfRange[pick] : static_cast<float>(bits % 32769u) / 32768.0f;
}

// Deterministic, busy content: every channel of every pixel differs from its
// neighbours, so a pixel taken from the wrong place shows. Deep values cover
// the whole 0..32768 range; float ones the same, and HDR and negative values.
inline void fill_busy(host::World &w, uint32_t salt = 1) {
    for (int32_t y = 0; y < w.height(); ++y)
        for (int32_t x = 0; x < w.width(); ++x) {
            uint32_t h = (static_cast<uint32_t>(x) * 0x9E3779B1u) ^ (static_cast<uint32_t>(y) * 0x85EBCA77u) ^ salt;
            h ^= h >> 15;
            h *= 0x2C1B3C6Du;
            h ^= h >> 12;
            if (w.is_float())
                w.px32(x, y) = {busy_float(h), busy_float(h >> 3), busy_float(h >> 7), busy_float(h >> 11)};
            else if (w.deep())
                w.px16(x, y) = {static_cast<A_u_short>(h % 32769u), static_cast<A_u_short>((h >> 3) % 32769u),
                                static_cast<A_u_short>((h >> 7) % 32769u), static_cast<A_u_short>((h >> 11) % 32769u)};
            else
                w.px8(x, y) = {static_cast<A_u_char>(h), static_cast<A_u_char>(h >> 8),
                               static_cast<A_u_char>(h >> 16), static_cast<A_u_char>(h >> 24)};
        }
}

// A busy world whose rows carry padding bytes (zero) past the pixels. For an
// 8-bit world the padding must stay below 4 x width, or the row bytes read as deep.
inline host::World busy_world(int32_t w, int32_t h, bool deep, int32_t padding, uint32_t salt = 1) {
    host::World world(w, h, deep, w * (deep ? 8 : 4) + padding);
    fill_busy(world, salt);
    return world;
}

// Every pixel the same colour.
inline void fill_solid(host::World &w, A_u_short a, A_u_short r, A_u_short g, A_u_short b) {
    for (int32_t y = 0; y < w.height(); ++y)
        for (int32_t x = 0; x < w.width(); ++x) put(w, x, y, {a, r, g, b});
}

}  // namespace splintra::testing
