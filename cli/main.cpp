// splintra: the effect on pictures, sequences and video, through the in-process host core.

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "cli/errors.h"
#include "cli/farm.h"
#include "cli/frei0r_args.h"
#include "cli/help.h"
#include "cli/install_paths.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/params_listing.h"
#include "cli/presets.h"
#include "cli/render_files.h"
#include "cli/render_command.h"
#include "cli/render_files.h"
#include "cli/settings.h"
#include "host/headless_host.h"
#include "host/table_match.h"

namespace splintra::cli {
namespace {

host::Effect load_effect(const Options &o, const char *argv0) {
    const std::string path = o.plugin.empty() ? find_plugin(executable_folder(argv0)) : o.plugin;
    try {
        host::Effect fx(path);
        // Values are read and written by the table's positions, so another
        // build's plug-in would get the wrong controls without a word.
        if (const std::string d = host::table_difference(fx); !d.empty())
            throw Failure(printable(path) + " is not the plug-in this splintra was built with: " + d);
        return fx;
    } catch (const host::HostError &e) {
        if (e.code() != PF_Err_NONE) throw Failure(printable(path) + ": " + e.what());
        throw Failure(e.what());
    }
}

// Checked before the first frame, so a refusal leaves every file as it was;
// a video's frames past the first are checked once it is open.
void refuse_existing_outputs(const RenderPlan &plan) {
    if (plan.frames() && plan.output_pattern())
        refuse_existing_outputs(*plan.output_pattern(), plan.frames()->first, plan.frames()->last);
    else
        refuse_existing_output(plan.job(0).output);
}

int run(Options o, const char *argv0) {
    if (o.command == Command::Version) {
        std::printf("splintra %s\n", SPLINTRA_VERSION);
        return 0;
    }
    if (o.command == Command::Help && !o.help_control.empty()) {
        std::fputs(control_help(load_effect(o, argv0), o.help_control).c_str(), stdout);
        return 0;
    }
    if (o.help || o.command == Command::Help) {
        std::fputs(help_text(o.command == Command::Help ? o.help_topic : o.command), stdout);
        return 0;
    }
    const PresetFolders folders = preset_folders(executable_folder(argv0));
    if (o.command == Command::Presets) {
        std::fputs(presets_listing(folders).c_str(), stdout);
        return 0;
    }
    expand_presets(o, folders);
    if (o.command == Command::Render) {
        remove_temporaries_on_signals();
        // A numbered IN without --frames: the frames found on disk.
        const std::optional<SequenceOnDisk> found = sequence_on_disk(o);
        if (found && !o.frames) {
            o.frames = found->run;
            if (!o.quiet) std::fprintf(stderr, "splintra: note: %s\n", sequence_note(*found).c_str());
        }
        const RenderPlan plan(o, found ? std::optional<int64_t>(found->run.first) : std::nullopt);  // usage mistakes surface before the plug-in loads
        if (o.no_overwrite) refuse_existing_outputs(plan);
        host::Effect fx = load_effect(o, argv0);
        apply_settings(fx, o, 0);  // a bad --set is a usage error before any file is read
        if (!o.quiet)
            for (const std::string &note : inert_settings(fx, o.settings))
                std::fprintf(stderr, "splintra: note: %s\n", note.c_str());
        run_render(fx, [&] { return load_effect(o, argv0); }, o, plan);
        return 0;
    }
    host::Effect fx = load_effect(o, argv0);
    if (o.command == Command::Frei0rArgs) {
        apply_settings(fx, o, 0);
        std::fputs(frei0r_args_text(fx, o).c_str(), stdout);
    } else if (o.command == Command::About)
        std::printf("%s\n", fx.about_text().c_str());
    else if (!o.save.empty())
        save_preset(o.save, preset_text(fx, o.settings), o.force);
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
        const std::vector<std::string> args(argv + 1, argv + argc);
        const int status = !args.empty() && args[0] == "farm"
                               ? run_farm({args.begin() + 1, args.end()}, argv[0],
                                          [&](const Options &o) { return load_effect(o, argv[0]); })
                               : run(parse_options(args), argv[0]);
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
