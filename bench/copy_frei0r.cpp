// A frei0r filter that copies its input, the floor a frei0r filter's cost
// is held to in ffmpeg (scripts/bench-hosts.sh): the host's own work around
// an update and one pass over the frame.
extern "C" {
#include <frei0r.h>
}

#include <cstddef>
#include <cstring>
#include <new>

namespace {
struct Copy {
    std::size_t bytes;
};
}  // namespace

extern "C" {

int f0r_init() { return 1; }
void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t *info) {
    info->name = "splintra_copy";
    info->author = "Splintra";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 1;
    info->minor_version = 0;
    info->num_params = 0;
    info->explanation = "Copies the frame, for timing hosts";
}

void f0r_get_param_info(f0r_param_info_t *, int) {}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    return new (std::nothrow) Copy{std::size_t{width} * height * 4};
}
void f0r_destruct(f0r_instance_t instance) { delete static_cast<Copy *>(instance); }
void f0r_set_param_value(f0r_instance_t, f0r_param_t, int) {}
void f0r_get_param_value(f0r_instance_t, f0r_param_t, int) {}

void f0r_update(f0r_instance_t instance, double, const uint32_t *in, uint32_t *out) {
    std::memcpy(out, in, static_cast<const Copy *>(instance)->bytes);
}

}  // extern "C"
