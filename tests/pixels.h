// Pixels of either depth as four plain numbers, so one table of cases serves
// 8-bit and deep worlds, and a failure prints the channels.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "host/headless_host.h"
#include "tests/test_support.h"

namespace splintra::testing {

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

// The effect with every pass off: what it renders is the pass-through copy
// plus whatever a test switches on.
inline std::unique_ptr<host::Effect> load_quiet_effect() {
    auto fx = load_effect();
    fx->set("Corruption/Enable", "off");
    return fx;
}

}  // namespace splintra::testing
