// One frei0r filter instance: the effect's parameter records as the host of
// the plug-in keeps them, the values a frei0r host sets translated into
// them, and each update rendered through the plug-in's own render command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frei0r/param_map.h"
#include "host/headless_host.h"
#include "host/thread_pool.h"
#include "sdk/effect_sdk.h"

namespace splintra::frei0r {

class Instance {
public:
    // Null when the size cannot be rendered or memory or threads run out.
    // threads counts the calling thread: 1 starts no worker.
    static std::unique_ptr<Instance> make(unsigned width, unsigned height, int threads);

    // index is the frei0r parameter index; value points at a double for
    // booleans and doubles, at a char * for strings (frei0r's f0r_param_t).
    // Unknown indices and values that name nothing are ignored.
    void set(int index, const void *value);
    void get(int index, void *value) const;

    // One frame: frei0r's RGBA8888 in, the same layout out, both packed rows.
    void update(double time, const uint32_t *in, uint32_t *out);

    int threads() const { return pool_.threads(); }
    A_long value(int index) const;  // a control's value as the render reads it; 0 for the frame time

private:
    Instance(int32_t width, int32_t height, int threads);

    // The record of control `index` (a frei0r index of a control).
    PF_ParamDef &def(int index) { return defs_[static_cast<std::size_t>(list()[static_cast<std::size_t>(index)].table_index)]; }
    const PF_ParamDef &def(int index) const { return const_cast<Instance *>(this)->def(index); }
    static const std::vector<Param> &list() { return param_list(); }
    void shuffle_rows(const uint32_t *from, uint32_t *to, bool to_host);
    uint32_t *source() { return reinterpret_cast<uint32_t *>(source_.bytes()); }

    int32_t width_, height_;
    std::vector<PF_ParamDef> defs_;        // by position in params[], [0] the source layer
    std::vector<PF_ParamDef *> pointers_;  // params[] as the render takes it
    std::vector<std::string> texts_;       // by frei0r index: what a string getter hands out
    FrameTime frame_time_;
    int64_t updates_ = 0;                  // the frame of last resort
    host::World source_;                   // the input in the plug-in's channel order
    host::ThreadPool pool_;
};

}  // namespace splintra::frei0r
