/*
 * Turns the argument words into an Options value, or throws UsageError. parse_options walks the
 * words once, left to right: the first bare word picks the command, and each option is looked up
 * in one table, checked against the command seen so far, given its value and stored by apply.
 * Rules that need the whole line, such as options that exclude each other or the number of file
 * names, wait until the walk is over. So an option tied to certain commands must follow the
 * command word, while --help and --version end the parse on the spot.
 */
#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>

#include "cli/errors.h"
#include "host/text.h"

namespace splintra::cli {

namespace {

// A short_name of 0 means the option has no short form. The long name is also the key that apply
// matches, so both spellings take the same path.
struct OptionSpec {
    std::string_view long_name;
    char short_name;
    bool takes_value;
    std::vector<Command> commands;  // empty: every command
};

// Built at the first call and kept for the whole run, so references into it stay valid. A new
// entry also needs a branch in apply or apply_media: a name that neither matches would be accepted
// and then dropped without a message.
const std::vector<OptionSpec> &option_specs() {
    static const std::vector<OptionSpec> specs{
        {"help", 'h', false, {}},
        {"version", 0, false, {}},
        {"plugin", 0, true, {}},
        {"set", 's', true, {Command::Render, Command::Params, Command::Frei0rArgs}},
        {"preset", 0, true, {Command::Render, Command::Params, Command::Frei0rArgs}},
        {"no-overwrite", 'n', false, {Command::Render}},
        {"save", 0, true, {Command::Params}},
        {"force", 0, false, {Command::Params}},
        {"frame", 0, true, {Command::Render}},
        {"fps", 0, true, {Command::Render, Command::Frei0rArgs}},
        {"time", 0, true, {Command::Render}},
        {"time-step", 0, true, {Command::Render}},
        {"depth", 0, true, {Command::Render}},
        {"frames", 0, true, {Command::Render}},
        {"first-frame", 0, true, {Command::Render}},
        {"quiet", 'q', false, {Command::Render}},
        {"codec", 'c', true, {Command::Render}},
        {"pix-fmt", 0, true, {Command::Render}},
        {"crf", 0, true, {Command::Render}},
        {"quality", 0, true, {Command::Render}},
        {"png-compression", 0, true, {Command::Render}},
        {"no-audio", 0, false, {Command::Render}},
        {"no-autorotate", 0, false, {Command::Render}},
        {"allow-truncated", 0, false, {Command::Render}},
        {"format", 'f', true, {Command::Render}},
        {"jobs", 'j', true, {Command::Render}},
        {"max-pixels", 0, true, {Command::Render}},
        {"max-memory", 0, true, {Command::Render}},
        {"json", 0, false, {Command::Params}},
        {"host", 0, true, {Command::Frei0rArgs}},
    };
    return specs;
}

// The match is exact, case included. Command::Version is not in kCommands, so it comes from
// --version and not from a word.
std::optional<Command> command_named(std::string_view word) {
    for (const CommandSpec &c : kCommands)
        if (c.name == word) return c.command;
    return std::nullopt;
}

std::string trimmed(std::string_view s) { return std::string(host::trimmed(s, " \t")); }

// The range is tested before the cast, so a number that A_long cannot hold is refused instead of
// wrapped: 2147483647 passes, 2147483648 throws.
A_long parse_int32(std::string_view option, std::string_view text) {
    const auto v = parse_whole_number(text);
    if (!v || *v < std::numeric_limits<A_long>::min() || *v > std::numeric_limits<A_long>::max())
        throw UsageError("--" + std::string(option) + " " + quoted(text) +
                         ": expected a whole number from -2147483648 to 2147483647");
    return static_cast<A_long>(*v);
}

Setting parse_setting(std::string_view text) {
    const std::size_t eq = text.find('=');
    // "Block Size = 32" gives the name "Block Size" and the value "32"; "a=b=c" gives "a" and
    // "b=c". Without '=' the whole text becomes the name, and the check below throws. An empty
    // value, as in "Size=", is accepted.
    Setting s{trimmed(text.substr(0, eq)), eq == std::string_view::npos ? "" : trimmed(text.substr(eq + 1))};
    if (eq == std::string_view::npos || s.name.empty())
        throw UsageError("--set " + quoted(text) + ": expected NAME=VALUE, as \"Block Size=32\"");
    return s;
}

// The result is an int, so callers must keep low and high within its range.
int parse_bounded(std::string_view option, std::string_view text, int64_t low, int64_t high) {
    const auto v = parse_whole_number(text);
    if (!v || *v < low || *v > high)
        throw UsageError("--" + std::string(option) + " \"" + std::string(text) + "\": expected a whole number from " +
                         std::to_string(low) + " to " + std::to_string(high));
    return static_cast<int>(*v);
}

// A size in bytes: a whole number, optionally followed by K, M or G (powers of 1024).
int64_t parse_bytes(std::string_view option, const std::string &value) {
    std::string_view digits = value;
    int shift = 0;
    if (!digits.empty()) {
        const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back())));
        // The unit becomes a shift: "4G" leaves the digits "4" and a shift of 30, which gives
        // 4294967296. With no unit the shift stays 0 and the last character is kept as part of the
        // number.
        shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0;
        if (shift != 0) digits.remove_suffix(1);
    }
    const auto v = parse_whole_number(digits);
    // The limit is shifted down instead of the value up, so the test itself cannot overflow. With
    // G the largest number taken is 8589934591.
    if (!v || *v < 1 || *v > (std::numeric_limits<int64_t>::max() >> shift))
        throw UsageError("--" + std::string(option) + " " + quoted(value) +
                         ": expected a size in bytes above 0, optionally with K, M or G (as 4G)");
    return *v << shift;
}

// The options of reading and writing media; false when name is none of them.
bool apply_media(Options &o, std::string_view name, const std::string &value) {
    if (name == "codec") o.codec = value;
    else if (name == "pix-fmt") o.pix_fmt = value;
    else if (name == "crf") o.crf = parse_bounded(name, value, 0, 63);
    else if (name == "quality") o.quality = parse_bounded(name, value, 0, 100);
    else if (name == "png-compression") o.png_level = parse_bounded(name, value, 0, 9);
    else if (name == "no-audio") o.no_audio = true;
    else if (name == "no-autorotate") o.no_autorotate = true;
    else if (name == "allow-truncated") o.allow_truncated = true;
    else if (name == "format") o.format = value;
    else if (name == "jobs") o.jobs = parse_bounded(name, value, 1, 1024);
    else if (name == "max-pixels") {
        // parse_bounded returns an int, while this limit is kept in 64 bits, so it is parsed here.
        const auto v = parse_whole_number(value);
        if (!v || *v < 1) throw UsageError("--max-pixels \"" + value + "\": expected a whole number of pixels above 0");
        o.max_pixels = *v;
    } else if (name == "max-memory") {
        o.max_memory = parse_bytes(name, value);
    } else return false;
    return true;
}

// An option given twice keeps its last value, except --set and --preset, which add to a list. A
// preset records how many settings came before it: in "--set a=1 --preset p --set b=2" its
// position is 1, between the two.
void apply(Options &o, std::string_view name, const std::string &value) {
    if (apply_media(o, name, value)) return;
    if (name == "help") o.help = true;
    else if (name == "version") o.command = Command::Version;
    else if (name == "plugin") o.plugin = value;
    else if (name == "set") o.settings.push_back(parse_setting(value));
    else if (name == "frame") o.frame = parse_int32(name, value);
    else if (name == "fps") o.rate = parse_frame_rate(value);
    else if (name == "time") o.time = parse_int32(name, value);
    else if (name == "time-step") o.time_step = parse_int32(name, value);
    else if (name == "frames") o.frames = parse_frame_range(value);
    else if (name == "first-frame") o.first_frame = parse_bounded(name, value, 0, std::numeric_limits<A_long>::max());
    else if (name == "quiet") o.quiet = true;
    else if (name == "json") o.json = true;
    else if (name == "preset") o.presets.push_back({o.settings.size(), value});
    else if (name == "no-overwrite") o.no_overwrite = true;
    else if (name == "save") o.save = value;
    else if (name == "force") o.force = true;
    else if (name == "host") {
        if (value != "ffmpeg" && value != "melt" && value != "gst")
            throw UsageError("--host " + quoted(value) + ": expected ffmpeg, melt or gst");
        o.frei0r_host = value;
    }
    else if (name == "depth") {
        if (value != "8" && value != "16" && value != "32" && value != "f32")
            throw UsageError("--depth " + quoted(value) + ": expected 8 or 16 (bits per channel), or 32 (f32) for float");
        // The check above leaves only "32" and "f32" for the last case, so both mean float.
        o.depth = value == "8" ? 8 : value == "16" ? 16 : 32;
    }
}

const OptionSpec &find_spec(std::string_view arg, std::string_view name, bool is_long) {
    const auto &specs = option_specs();
    const auto it = std::find_if(specs.begin(), specs.end(), [&](const OptionSpec &s) {
        // A short option must be exactly one letter after the dash, so "-qn" and "-j4" are unknown
        // options, not a bundle or a letter with its value attached. Long names must be given in
        // full.
        return is_long ? s.long_name == name : (s.short_name != 0 && name.size() == 1 && s.short_name == name[0]);
    });
    if (it == specs.end())
        throw UsageError("unknown option " + printable(arg) + "; see 'splintra --help'");
    return *it;
}

void check_allowed(const OptionSpec &spec, Command command) {
    if (spec.commands.empty()) return;
    // With no command word seen yet, the message shows the first command of the option's list as
    // the example, so the order of that list matters. The list cannot be empty here because of the
    // return above.
    if (command == Command::None)
        throw UsageError("--" + std::string(spec.long_name) + " belongs after the command, as in 'splintra " +
                         command_name(spec.commands.front()) + " ... --" + std::string(spec.long_name) + "'");
    if (std::find(spec.commands.begin(), spec.commands.end(), command) == spec.commands.end())
        throw UsageError("--" + std::string(spec.long_name) + " is not an option of 'splintra " +
                         command_name(command) + "'");
}

// The shell splits an unquoted "--set Block Size=8" into "Block" and "Size=8".
void reject_split_setting(const std::string &value, const std::vector<std::string> &args, std::size_t next) {
    // Silent unless the value lacks '=' and the next word has one without being an option. A value
    // that returns here without '=' still fails in parse_setting, with its general message.
    if (value.find('=') != std::string::npos || next >= args.size()) return;
    const std::string &rest = args[next];
    if (rest.find('=') == std::string::npos || rest.rfind("-", 0) == 0) return;
    throw UsageError("--set " + quoted(value) + ": a name with spaces needs quotes around the whole setting: --set " +
                     quoted(value + " " + rest));
}

// A word left over right after a --set value is most likely the rest of an unquoted value.
[[noreturn]] void unexpected(const std::string &word, const std::string &after_set) {
    // For "--set Mode=Soft Light" the word is "Light" and after_set is "Mode=Soft", so the message
    // suggests "Mode=Soft Light" in quotes.
    if (after_set.empty()) throw UsageError("unexpected argument " + quoted(word));
    throw UsageError("unexpected argument " + quoted(word) + "; a value with spaces needs quotes around the whole " +
                     "setting: --set " + quoted(after_set + " " + word));
}

void check_params(const Options &o) {
    if ((!o.settings.empty() || !o.presets.empty()) && o.save.empty())
        throw UsageError("--set and --preset change nothing in the listing; with params they go with --save FILE");
    if (o.json && !o.save.empty()) throw UsageError("--save writes a preset and --json lists the controls; give one of them");
    if (o.force && o.save.empty()) throw UsageError("--force lets --save replace a file; without --save it changes nothing");
}

// The tests ask whether an option was given, not what it holds, so "--frame 0" counts. --fps may
// go with --frame or --frames, and --first-frame with --frames.
void check_render(const Options &o, std::size_t positionals) {
    if (positionals < 2)
        throw UsageError("render needs an input and an output file: splintra render IN OUT");
    if (o.frame && (o.time || o.time_step))
        throw UsageError("--frame and --time/--time-step both set the time; give one of them");
    if (o.frames && (o.frame || o.time || o.time_step))
        throw UsageError("--frames sets the time of every frame; drop --frame, --time and --time-step");
    if (o.first_frame && (o.frame || o.time || o.time_step))
        throw UsageError("--first-frame numbers the frames of IN; --frame, --time and --time-step set one time instead");
    if (o.rate && (o.time || o.time_step))
        throw UsageError("--fps has no effect with --time; the host time is then given raw");
}

}  // namespace

const char *command_name(Command c) {
    // data() can serve as a C string only because the names in kCommands are literals, which end
    // in a zero byte. None and Version are not listed and give "".
    for (const CommandSpec &spec : kCommands)
        if (spec.command == c) return spec.name.data();
    return "";
}

std::vector<std::string> long_option_names() {
    std::vector<std::string> out;
    for (const OptionSpec &s : option_specs()) out.emplace_back(s.long_name);
    return out;
}

std::vector<Command> every_command() {
    std::vector<Command> out;
    for (const CommandSpec &c : kCommands) out.push_back(c.command);
    return out;
}

Options parse_options(const std::vector<std::string> &args) {
    Options o;
    std::vector<std::string> positionals;
    std::vector<std::string> after_set;  // per positional: the --set value right before it, if any
    // args.size() stands for "no --set yet": no index can be one past it, so settings.back() below
    // is not reached while the list is empty.
    std::size_t set_value_at = args.size();
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone "-" is too short to be an option and counts as a plain word, so it can stand for
        // OUT. After "--" every word is plain, even one that starts with a dash.
        const bool is_option = !options_done && arg.size() > 1 && arg[0] == '-';
        if (!options_done && arg == "--") {
            options_done = true;
            continue;
        }
        if (!is_option) {
            // This holds after "--" as well: the first plain word is still the command.
            if (o.command == Command::None && positionals.empty()) {
                const auto c = command_named(arg);
                if (!c) throw UsageError("unknown command " + quoted(arg) + "; the commands are " + command_list());
                o.command = *c;
            } else {
                positionals.push_back(arg);
                // One entry is added for each positional, so the two vectors share their indexes.
                // settings.back() is the --set just stored, since its value was the word before
                // this one.
                after_set.push_back(i == set_value_at + 1 ? o.settings.back().name + "=" + o.settings.back().value
                                                          : std::string());
            }
            continue;
        }
        const bool is_long = arg[1] == '-';
        // Only long options are split at '=': "--fps=25" gives the name "fps", while "-j=4" is
        // looked up as "j=4" and fails. The first '=' counts, so "--set=Size=8" keeps "Size=8" as
        // its value.
        const std::size_t eq = arg.find('=');
        const std::string_view name =
            is_long ? std::string_view(arg).substr(2, eq == std::string::npos ? std::string::npos : eq - 2)
                    : std::string_view(arg).substr(1);
        const OptionSpec &spec = find_spec(is_long ? std::string_view(arg).substr(0, eq) : arg, name, is_long);
        check_allowed(spec, o.command);
        std::string value;
        if (spec.takes_value) {
            // The next word is taken as the value even when it starts with a dash, which lets
            // "--frame -5" work. Advancing i keeps the loop from reading that word again.
            if (is_long && eq != std::string::npos)
                value = arg.substr(eq + 1);
            else if (i + 1 < args.size())
                value = args[++i];
            else
                throw UsageError("--" + std::string(spec.long_name) + " needs a value");
        } else if (is_long && eq != std::string::npos) {
            throw UsageError("--" + std::string(spec.long_name) + " takes no value");
        }
        if (spec.long_name == "set") {
            // Must come before apply, whose parse_setting would throw the less helpful message
            // first. Here i is already at the value, or at the whole word for "--set=...", so i +
            // 1 is the word after it.
            reject_split_setting(value, args, i + 1);
            set_value_at = i;
        }
        apply(o, spec.long_name, value);
        // Returns before the checks below, so "render --help" needs no file names.
        if (o.help || o.command == Command::Version) return o;
    }

    switch (o.command) {
        case Command::None:
            throw UsageError("no command given; try 'splintra --help'");
        case Command::Help:
            // A single word that names a command asks for that command's help; with no words, both
            // help fields stay at their defaults.
            if (positionals.size() == 1 && command_named(positionals[0])) {
                o.help_topic = *command_named(positionals[0]);
            } else {
                // Anything else names a control, quoted or not: "help Block Size" works.
                for (const std::string &word : positionals)
                    o.help_control += (o.help_control.empty() ? "" : " ") + word;
            }
            return o;
        case Command::Render:
            // A word right after a --set value is blamed first, wherever it stands. In "render
            // a.png --set Mode=Soft Light b.png" the third positional is b.png, but the message
            // names Light.
            if (positionals.size() > 2) {
                for (std::size_t k = 0; k < positionals.size(); ++k)
                    if (!after_set[k].empty()) unexpected(positionals[k], after_set[k]);
                unexpected(positionals[2], {});
            }
            // Has to run before the two reads below, as it refuses fewer than two positionals.
            check_render(o, positionals.size());
            o.input = positionals[0];
            o.output = positionals[1];
            return o;
        default:
            // Commands that reach this case take no plain words.
            if (!positionals.empty()) unexpected(positionals[0], after_set[0]);
            if (o.command == Command::Params) check_params(o);
            return o;
    }
}

}  // namespace splintra::cli
