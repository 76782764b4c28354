// The command line, parsed into what to do. Nothing here touches files or the plug-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/sequence.h"
#include "sdk/effect_sdk.h"

namespace splintra::cli {

enum class Command { None, Help, Version, Render, Params, Presets, About, Farm, Frei0rArgs };

// One --set NAME=VALUE, split at the first '=' and trimmed of surrounding spaces.
struct Setting {
    std::string name, value;
    std::string origin = "--set";  // for messages: "--set", or a preset's "FILE:LINE"
};

// A --preset FILE, whose lines go in among the --set settings at `position`,
// so whichever comes later on the command line wins. Read by expand_presets().
struct PresetUse {
    std::size_t position;
    std::string path;
};

struct Options {
    Command command = Command::None;
    bool help = false;                 // show the help of `command` instead of running it
    Command help_topic = Command::None;  // for "splintra help COMMAND"
    std::string help_control;            // for "splintra help NAME": a control's name
    std::string plugin;                // empty: the library beside the executable

    // render
    std::string input, output;
    std::vector<Setting> settings;
    std::vector<PresetUse> presets;
    bool no_overwrite = false;
    std::optional<A_long> frame;
    std::optional<FrameRate> rate;
    std::optional<A_long> time, time_step;
    std::optional<int> depth;  // 8, 16 or 32 (float); unset follows each input file
    std::optional<FrameRange> frames;
    // The host's number for IN's first frame (a sequence's first file, a
    // video's frame 0); unset: a sequence's frames go by their file numbers.
    std::optional<A_long> first_frame;
    bool quiet = false;

    // render: reading and writing pictures and video
    std::string codec, pix_fmt;  // empty: the output format's defaults
    std::string format;          // output format for OUT "-" (an extension); empty: png
    std::optional<int> crf, quality, png_level;
    bool no_audio = false;
    bool no_autorotate = false;  // keep a video's frames as stored, its display matrix carried
    bool allow_truncated = false;  // a video that ends before its container says is rendered, not refused
    std::optional<int> jobs;  // unset: one per processor the process may run on
    std::optional<int64_t> max_memory;  // bytes a video render may hold; unset: half the available memory
    int64_t max_pixels = int64_t{1} << 28;

    // frei0r-args
    std::string frei0r_host;  // ffmpeg, melt or gst; empty: all three

    // params
    bool json = false;
    std::string save;  // --save FILE: write the settings as a preset instead of listing
    bool force = false;  // --save may replace an existing FILE
};

// Throws UsageError with a one-line message naming the offending option.
Options parse_options(const std::vector<std::string> &args);

const char *command_name(Command c);

// Every long option the parser takes, without its "--".
std::vector<std::string> long_option_names();

// Every command, in the order help lists them.
std::vector<Command> every_command();

struct CommandSpec {
    std::string_view name;
    Command command;
};

// The one list of commands: parsing, messages and help all read it. "farm"
// takes words of its own; main() hands them to run_farm() unparsed.
inline constexpr CommandSpec kCommands[] = {
    {"render", Command::Render}, {"params", Command::Params},           {"presets", Command::Presets},
    {"about", Command::About},   {"farm", Command::Farm},               {"frei0r-args", Command::Frei0rArgs},
    {"help", Command::Help},
};

// Every command's name, in the order help lists them: "render, params, ... and help".
inline std::string command_list() {
    std::string out;
    const std::size_t n = std::size(kCommands);
    for (std::size_t i = 0; i < n; ++i) out.append(i == 0 ? "" : i + 1 == n ? " and " : ", ").append(kCommands[i].name);
    return out;
}

}  // namespace splintra::cli
