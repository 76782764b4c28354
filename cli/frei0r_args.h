// `splintra frei0r-args`: the control values of an effect instance written
// as the arguments of the frei0r hosts, so nobody converts values by hand.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/sequence.h"
#include "cli/settings.h"
#include "host/headless_host.h"

namespace splintra::cli {

// ffmpeg's filter_params: every parameter up to the frame time, in order,
// '|'-separated (ffmpeg sets a left-out field to 0, so none is left out).
std::string ffmpeg_filter_params(const host::Effect &fx, const FrameRate &rate);

// melt's filter properties, "Name=value", and gst-launch's element
// properties, "name=value": the frame time and every control not at its default.
std::vector<std::string> melt_properties(const host::Effect &fx, const FrameRate &rate);
// The same with the controls that change over frames as MLT's keys.
std::vector<std::string> melt_properties(const host::Effect &fx, const FrameRate &rate,
                                         const std::vector<ControlKeys> &keyed);
std::vector<std::string> gst_properties(const host::Effect &fx, const FrameRate &rate);

// What the command prints: one ready command fragment per host, or with
// --host only that host's part.
std::string frei0r_args_text(const host::Effect &fx, const Options &o);

extern const char kFrei0rArgsHelp[];

}  // namespace splintra::cli
