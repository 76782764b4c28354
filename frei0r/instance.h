// One frei0r filter instance: the effect as the in-process host core holds
// it, with what is frei0r's own: its parameter numbering and value types,
// and its time in seconds. Its RGBA frames are rendered as they lie.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frei0r/param_map.h"
#include "host/effect.h"
#include "sdk/effect_sdk.h"

namespace splintra::frei0r {

class Instance {
public:
    // Null when the size cannot be rendered or memory runs out.
    // threads counts the calling thread: 1 starts no worker.
    static std::unique_ptr<Instance> make(unsigned width, unsigned height, int threads);

    // index is the frei0r parameter index; value points at a double for
    // booleans and doubles, at a char * for strings (frei0r's f0r_param_t).
    // Unknown indices and values that name nothing are ignored.
    void set(int index, const void *value);
    void get(int index, void *value) const;

    // One frame: frei0r's RGBA8888 in, the same layout out, both packed rows.
    void update(double time, const uint32_t *in, uint32_t *out);

    int threads() { return fx_.services().pool().threads(); }
    A_long value(int index) const;  // a control's value as the render reads it; 0 for the frame time

private:
    Instance(int32_t width, int32_t height, int threads);

    static const std::vector<Param> &list() { return param_list(); }

    int32_t width_, height_;
    host::Effect fx_;                      // the plug-in linked into this filter
    std::vector<std::string> texts_;       // by frei0r index: what a string getter hands out
    FrameTime frame_time_;
    int64_t updates_ = 0;                  // the frame of last resort
    std::vector<uint32_t> copy_;           // the input, for a host that hands it as the output too
};

}  // namespace splintra::frei0r
