#include "cli/settings.h"

#include <string>

#include "cli/errors.h"

namespace splintra::cli {

void apply_settings(host::Effect &fx, const Options &o, int64_t /*frame*/) {
    for (const Setting &s : o.settings) {
        try {
            fx.set(s.name, s.value);
        } catch (const host::HostError &e) {
            throw UsageError(std::string("--set: ") + e.what());
        }
    }
}

}  // namespace splintra::cli
