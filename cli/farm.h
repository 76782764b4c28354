// `splintra farm`: a render split into chunks of frames, run as a Slurm job
// array on a cluster, and assembled into OUT by one more job.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "host/headless_host.h"

namespace splintra::cli {

// Loads the effect the options name (--plugin, else the one beside the program).
using PluginLoader = std::function<host::Effect(const Options &)>;

// args: everything after "farm". Returns the exit status; throws UsageError and Failure.
int run_farm(const std::vector<std::string> &args, const char *argv0, const PluginLoader &load);

// What `splintra farm --help` prints.
extern const char kFarmHelp[];

// The hidden folder beside OUT that holds a farm render's chunks and logs.
std::string farm_work_folder(const std::string &output);

}  // namespace splintra::cli
