#include "cli/params_listing.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace splintra::cli {

namespace {

using host::ParamInfo;

const char *type_name(PF_ParamType type) {
    switch (type) {
        case PF_Param_SLIDER: return "slider";
        case PF_Param_CHECKBOX: return "checkbox";
        case PF_Param_POPUP: return "popup";
        default: return "other";
    }
}

std::string range(A_long lo, A_long hi) { return std::to_string(lo) + ".." + std::to_string(hi); }

std::string choice_text(const ParamInfo &p, A_long value) {
    const bool known = value >= 1 && static_cast<std::size_t>(value) <= p.choices.size();
    return std::to_string(value) + (known ? " " + p.choices[static_cast<std::size_t>(value) - 1] : "");
}

std::string default_text(const ParamInfo &p) {
    if (p.type == PF_Param_CHECKBOX) return p.dephault ? "on" : "off";
    if (p.type == PF_Param_POPUP) return choice_text(p, p.dephault);
    return std::to_string(p.dephault);
}

std::string joined_choices(const ParamInfo &p) {
    std::string out;
    for (std::size_t i = 0; i < p.choices.size(); ++i)
        out += (i ? ", " : "") + choice_text(p, static_cast<A_long>(i) + 1);
    return out;
}

// Index, name, type, valid range, slider range, default.
using Line = std::array<std::string, 6>;

Line line_of(const host::Effect &fx, const ParamInfo &p) {
    return {std::to_string(p.index),
            fx.unambiguous_name(p.index),
            type_name(p.type),
            p.type == PF_Param_CHECKBOX ? "off/on" : range(p.valid_min, p.valid_max),
            p.type == PF_Param_SLIDER ? range(p.slider_min, p.slider_max) : "-",
            default_text(p)};
}

std::string padded(const std::string &s, std::size_t width) {
    return s + std::string(width > s.size() ? width - s.size() : 0, ' ');
}

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_control(const host::Effect &fx, const ParamInfo &p) {
    std::string out = "    {\"index\": " + std::to_string(p.index) + ", \"id\": " + std::to_string(p.id) +
                      ", \"group\": " + json_string(p.group) + ", \"name\": " + json_string(p.name) +
                      ", \"set_name\": " + json_string(fx.unambiguous_name(p.index)) +
                      ", \"type\": " + json_string(type_name(p.type)) +
                      ", \"valid_min\": " + std::to_string(p.valid_min) +
                      ", \"valid_max\": " + std::to_string(p.valid_max);
    if (p.type == PF_Param_SLIDER)
        out += ", \"slider_min\": " + std::to_string(p.slider_min) +
               ", \"slider_max\": " + std::to_string(p.slider_max);
    out += ", \"default\": " + std::to_string(p.dephault);
    if (p.type == PF_Param_POPUP) {
        out += ", \"choices\": [";
        for (std::size_t i = 0; i < p.choices.size(); ++i) out += (i ? ", " : "") + json_string(p.choices[i]);
        out += "]";
    }
    return out + "}";
}

}  // namespace

std::string params_table(const host::Effect &fx) {
    const Line heading{"Index", "Name", "Type", "Valid", "Slider", "Default"};
    std::array<std::size_t, 6> width{};
    for (std::size_t c = 0; c < width.size(); ++c) width[c] = heading[c].size();
    for (const ParamInfo &p : fx.params()) {
        if (!p.is_control()) continue;
        const Line l = line_of(fx, p);
        for (std::size_t c = 0; c < width.size(); ++c) width[c] = std::max(width[c], l[c].size());
    }
    auto row = [&](const Line &l) {
        std::string out(width[0] - l[0].size(), ' ');  // numbers right-aligned
        out += l[0];
        for (std::size_t c = 1; c + 1 < l.size(); ++c) out += "  " + padded(l[c], width[c]);
        return out + "  " + l.back() + "\n";
    };

    std::string out = row(heading);
    std::string group = "\n";  // no title matches it, so the first control opens its group
    std::size_t controls = 0, groups = 0;
    for (const ParamInfo &p : fx.params()) {
        if (!p.is_control()) continue;
        if (p.group != group) {
            group = p.group;
            groups += !group.empty();  // controls outside every group are no group of their own
            out.append("\n").append(group.empty() ? "(no group)" : group).append("\n");
        }
        ++controls;
        out += row(line_of(fx, p));
        if (p.type == PF_Param_POPUP)
            out += std::string(width[0] + 2, ' ') + "  choices: " + joined_choices(p) + "\n";
    }
    out.append("\n").append(std::to_string(controls)).append(" controls in ").append(std::to_string(groups));
    out.append(" groups. Set one with --set \"NAME=VALUE\", NAME as above (case is ignored).\n");
    return out;
}

std::string params_json(const host::Effect &fx) {
    std::vector<std::string> group_titles;
    std::vector<std::string> controls;
    for (const ParamInfo &p : fx.params()) {
        if (p.type == PF_Param_GROUP_START) group_titles.push_back(p.name);
        if (p.is_control()) controls.push_back(json_control(fx, p));
    }
    std::string out = "{\n  \"groups\": [";
    for (std::size_t i = 0; i < group_titles.size(); ++i) out += (i ? ", " : "") + json_string(group_titles[i]);
    out += "],\n  \"controls\": [\n";
    for (std::size_t i = 0; i < controls.size(); ++i) out += controls[i] + (i + 1 < controls.size() ? ",\n" : "\n");
    return out + "  ]\n}\n";
}

}  // namespace splintra::cli
