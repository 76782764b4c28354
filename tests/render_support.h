// Fixtures for testing render passes directly on worlds the test owns: the
// snapshot of a fresh instance and a Frame over two worlds with an optional
// mask.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/headless_host.h"
#include "params/param_table.h"
#include "render/cpu_features.h"
#include "render/frame.h"
#include "render/kernels.h"
#include "render/snapshot.h"
#include "tests/test_support.h"

namespace splintra::testing {

// Taken by the render's own snapshot code from the table's defaults.
inline Snapshot default_snapshot() {
    std::array<PF_ParamDef, params::kParamCount> defs{};
    std::array<PF_ParamDef *, params::kParamCount> list{};
    for (int i = 0; i < params::kParamCount; ++i) {
        const params::Row &row = params::kTable[i];
        if (row.kind == params::Kind::Slider) defs[i].u.sd.value = row.dephault;
        if (row.kind == params::Kind::Checkbox) defs[i].u.bd.value = row.dephault;
        if (row.kind == params::Kind::Popup) defs[i].u.pd.value = row.dephault;
        list[i] = &defs[i];
    }
    return take_snapshot(list.data());
}

// A world of the same size, depth and row bytes holding the same bytes: the
// output world after the pass-through copy.
inline host::World copy_of(const host::World &w) {
    host::World out(w.width(), w.height(), w.depth(), w.rowbytes());
    std::memcpy(out.bytes(), w.bytes(), w.size_bytes());
    return out;
}

inline Frame frame_of(const host::World &src, host::World &dst, std::vector<uint8_t> *mask = nullptr) {
    if (mask) mask->assign(static_cast<std::size_t>(dst.width()) * static_cast<std::size_t>(dst.height()), 0);
    return Frame{
        .src = src.bytes(),
        .src_rowbytes = src.rowbytes(),
        .dst = dst.bytes(),
        .dst_rowbytes = dst.rowbytes(),
        .width = dst.width(),
        .height = dst.height(),
        .depth = dst.depth(),
        .mask = mask ? mask->data() : nullptr,
    };
}

// One channel of a pixel, 0 alpha to 3 blue, whatever the depth.
inline int32_t channel(const host::World &w, int32_t x, int32_t y, int c) {
    const Px p = get(w, x, y);
    const int32_t v[] = {p.a, p.r, p.g, p.b};
    return v[c];
}

inline bool same_pixel(const host::World &a, int32_t ax, int32_t ay, const host::World &b, int32_t bx, int32_t by) {
    return get(a, ax, ay) == get(b, bx, by);
}

// Sets every channel of one pixel, deep or not.
inline void set_pixel(host::World &w, int32_t x, int32_t y, A_u_short a, A_u_short r, A_u_short g, A_u_short b) {
    put(w, x, y, {a, r, g, b});
}

// Every level a render runs here, lowest first: those up to the machine's,
// or up to SPLINTRA_ISA's when it is set.
inline std::vector<Isa> runnable_isas() {
    std::vector<Isa> isas;
    for (int i = 0; i <= static_cast<int>(render_isa()); ++i) isas.push_back(static_cast<Isa>(i));
    return isas;
}

// The levels a render runs here, each chosen in turn through SPLINTRA_ISA,
// which is put back as it was when this ends. The Windows plug-in's own C
// runtime keeps the environment it was loaded with, so there the machine's
// level alone runs.
class Levels {
public:
    Levels(const Levels &) = delete;
    Levels &operator=(const Levels &) = delete;
#if defined(_WIN32)
    Levels() = default;
    std::vector<Isa> all() const { return {render_isa()}; }
    void use(Isa) {}
#else
    Levels() {
        if (const char *set = std::getenv("SPLINTRA_ISA")) saved_ = set;
    }
    ~Levels() {
        if (saved_)
            setenv("SPLINTRA_ISA", saved_->c_str(), 1);
        else
            unsetenv("SPLINTRA_ISA");
    }
    std::vector<Isa> all() const { return runnable_isas(); }
    void use(Isa isa) { setenv("SPLINTRA_ISA", isa_name(isa), 1); }

private:
    std::optional<std::string> saved_;
#endif
};

// The kernels a render runs here.
inline Kernels render_kernels() { return kernels_for(render_isa()); }

}  // namespace splintra::testing
