// splintra: the effect on PNG stills and sequences, through the headless host.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli/errors.h"
#include "cli/help.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/params_listing.h"
#include "cli/render_command.h"
#include "cli/settings.h"
#include "host/headless_host.h"

namespace splintra::cli {
namespace {

// The plug-in is built into the same folder as this program.
std::string plugin_beside_executable(const char *argv0) {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string exe = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(argv0);
    const std::size_t slash = exe.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : exe.substr(0, slash);
    return folder + "/" + SPLINTRA_PLUGIN_FILE_NAME;
}

host::Effect load_effect(const Options &o, const char *argv0) {
    const std::string path = o.plugin.empty() ? plugin_beside_executable(argv0) : o.plugin;
    try {
        return host::Effect(path);
    } catch (const host::HostError &e) {
        if (e.code() != PF_Err_NONE) throw Failure(printable(path) + ": " + e.what());
        throw Failure(e.what());
    }
}

int run(const Options &o, const char *argv0) {
    if (o.command == Command::Version) {
        std::printf("splintra %s\n", SPLINTRA_VERSION);
        return 0;
    }
    if (o.help || o.command == Command::Help) {
        std::fputs(help_text(o.command == Command::Help ? o.help_topic : o.command), stdout);
        return 0;
    }
    if (o.command == Command::Render) {
        remove_temporaries_on_signals();
        const RenderPlan plan(o);  // usage mistakes surface before the plug-in loads
        host::Effect fx = load_effect(o, argv0);
        apply_settings(fx, o, 0);  // a bad --set is a usage error before any file is read
        run_render(fx, o, plan);
        return 0;
    }
    host::Effect fx = load_effect(o, argv0);
    if (o.command == Command::About)
        std::printf("%s\n", fx.about_text().c_str());
    else
        std::fputs((o.json ? params_json(fx) : params_table(fx)).c_str(), stdout);
    return 0;
}

int report(const char *message, int status) {
    std::fprintf(stderr, "splintra: %s\n", message);
    return status;
}

}  // namespace
}  // namespace splintra::cli

int main(int argc, char **argv) {
    using namespace splintra::cli;
    try {
        const Options o = parse_options(std::vector<std::string>(argv + 1, argv + argc));
        const int status = run(o, argv[0]);
        if (std::fflush(stdout) != 0) return report("cannot write to standard output", kExitFailure);
        return status;
    } catch (const UsageError &e) {
        return report(e.what(), kExitUsage);
    } catch (const Failure &e) {
        return report(e.what(), kExitFailure);
    } catch (const splintra::host::HostError &e) {
        return report(e.what(), kExitFailure);
    } catch (const std::bad_alloc &) {
        return report("out of memory", kExitFailure);
    }
}
