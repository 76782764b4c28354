// The frei0r filter: the interface's C functions, each a thin call into an
// Instance. Nothing here holds state of its own.
// The header declares its functions without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "entry/identity.h"
#include "frei0r/instance.h"
#include "frei0r/param_map.h"

using splintra::frei0r::Instance;

namespace {

static_assert(static_cast<int>(splintra::frei0r::Type::Bool) == F0R_PARAM_BOOL);
static_assert(static_cast<int>(splintra::frei0r::Type::Double) == F0R_PARAM_DOUBLE);
static_assert(static_cast<int>(splintra::frei0r::Type::String) == F0R_PARAM_STRING);

Instance *as_instance(f0r_instance_t instance) { return static_cast<Instance *>(instance); }

// An instance's threads: SPLINTRA_THREADS when it names 1 to 64, else the
// machine's, at most 8, since hosts may run several instances at once.
int instance_threads() {
    if (const char *env = std::getenv("SPLINTRA_THREADS")) {
        const std::string_view text(env);
        int n = 0;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec == std::errc() && ptr == text.data() + text.size() && n >= 1 && n <= 64) return n;
    }
    return std::min(splintra::host::machine_threads(), 8);
}

// No exception may unwind into a C host; a call that runs out of memory
// leaves the instance as it was.
template <class Fn>
void guarded(Fn fn) noexcept {
    try {
        fn();
    } catch (...) {
    }
}

}  // namespace

extern "C" {

int f0r_init() { return 1; }

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t *info) {
    if (info == nullptr) return;
    info->name = splintra::identity::kName;
    info->author = "The Splintra developers";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = SPLINTRA_VERSION_MAJOR;
    info->minor_version = SPLINTRA_VERSION_MINOR;
    info->num_params = static_cast<int>(splintra::frei0r::param_list().size());
    info->explanation = "Block corruption & glitch effect";
}

void f0r_get_param_info(f0r_param_info_t *info, int param_index) {
    const auto &list = splintra::frei0r::param_list();
    if (info == nullptr || param_index < 0 || param_index >= static_cast<int>(list.size())) return;
    const auto &p = list[static_cast<std::size_t>(param_index)];
    info->name = p.name.c_str();
    info->type = static_cast<int>(p.type);
    info->explanation = p.explanation.c_str();
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    return Instance::make(width, height, instance_threads()).release();
}

void f0r_destruct(f0r_instance_t instance) { delete as_instance(instance); }

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
    if (instance != nullptr) guarded([&] { as_instance(instance)->set(param_index, param); });
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
    if (instance != nullptr) guarded([&] { as_instance(instance)->get(param_index, param); });
}

void f0r_update(f0r_instance_t instance, double time, const uint32_t *inframe, uint32_t *outframe) {
    if (instance != nullptr) guarded([&] { as_instance(instance)->update(time, inframe, outframe); });
}

}  // extern "C"
