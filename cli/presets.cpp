#include "cli/presets.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli/errors.h"
#include "cli/output_file.h"
#include "cli/settings.h"

namespace splintra::cli {

namespace {

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

bool exists(const std::string &path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

std::string value_text(const host::ParamInfo &p, A_long v) {
    if (p.type == PF_Param_CHECKBOX) return v ? "on" : "off";
    if (p.type == PF_Param_POPUP && v >= 1 && static_cast<std::size_t>(v) <= p.choices.size())
        return p.choices[static_cast<std::size_t>(v) - 1];
    return std::to_string(v);
}

}  // namespace

std::vector<Setting> parse_preset(std::string_view text, const std::string &origin) {
    std::vector<Setting> out;
    std::size_t line_number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        line = trimmed(line.substr(0, line.find('#')));  // no name or value holds a '#'
        if (line.empty()) continue;
        const std::string where = origin + ":" + std::to_string(line_number);
        const std::size_t eq = line.find('=');
        const std::string_view name = trimmed(line.substr(0, eq));
        if (eq == std::string_view::npos || name.empty())
            throw UsageError(where + ": " + quoted(line) + ": expected NAME=VALUE, as \"Block Size=32\"");
        out.push_back({std::string(name), std::string(trimmed(line.substr(eq + 1))), where});
    }
    return out;
}

std::string preset_path(const std::string &name, const std::string &installed_folder) {
    if (exists(name) || name.find('/') != std::string::npos || installed_folder.empty()) return name;
    const std::string installed = installed_folder + "/" + name + ".txt";
    return exists(installed) ? installed : name;
}

void expand_presets(Options &o, const std::string &installed_folder) {
    // From the last, so the positions of earlier ones still hold.
    for (auto use = o.presets.rbegin(); use != o.presets.rend(); ++use) {
        const std::string path = preset_path(use->path, installed_folder);
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            throw Failure("cannot read preset " + path + ": it is a folder");
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            const std::string why = std::strerror(errno);
            const bool by_name = path.find('/') == std::string::npos;
            throw Failure("cannot read preset " + path + ": " + why +
                          (by_name ? " (nor is it a preset installed in " + installed_folder + ")" : ""));
        }
        std::ostringstream text;
        text << in.rdbuf();
        const std::vector<Setting> lines = parse_preset(text.str(), path);
        o.settings.insert(o.settings.begin() + static_cast<std::ptrdiff_t>(use->position), lines.begin(), lines.end());
    }
    o.presets.clear();
}

std::string preset_text(const host::Effect &fx, const std::vector<Setting> &settings) {
    const std::vector<ControlKeys> resolved = resolve_settings(fx, settings);
    std::string out = "# Splintra preset: one NAME=VALUE per line, keys as VALUE@FRAME,...\n";
    std::string group = "\n";
    for (const host::ParamInfo &p : fx.params()) {
        if (!p.is_control()) continue;
        if (p.group != group) {
            group = p.group;
            out += "\n# " + (group.empty() ? std::string("(no group)") : group) + "\n";
        }
        std::string value = value_text(p, p.dephault);
        for (const ControlKeys &c : resolved) {
            if (c.index != p.index) continue;
            const bool keyed = c.keys.size() > 1 || c.keys.front().frame != 0;
            value = keyed && c.hold && p.type == PF_Param_SLIDER ? "hold:" : "";
            for (std::size_t k = 0; k < c.keys.size(); ++k) {
                if (k) value += ',';
                value += value_text(p, c.keys[k].value);
                if (keyed) value.append("@").append(std::to_string(c.keys[k].frame));
            }
        }
        out += fx.unambiguous_name(p.index) + "=" + value + "\n";
    }
    return out;
}

}  // namespace splintra::cli

namespace splintra::cli {

void save_preset(const std::string &path, const std::string &text) {
    if (path == "-") {
        std::fputs(text.c_str(), stdout);
        return;
    }
    OutputFile file(path);
    if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size())
        throw Failure("cannot write " + path + ": " + std::strerror(errno));
    file.commit();
}

}  // namespace splintra::cli
