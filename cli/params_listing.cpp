/*
 * Builds the texts that describe an effect's controls: an aligned table, a JSON document, and the
 * help of one control or of a whole group. Each walks or indexes the host's parameter records,
 * which supply types, ranges, choices and defaults, while units and descriptions come from the
 * static table's row with the same index. The results are returned as strings and nothing is
 * printed here. The small formatters at the top are shared, so a default or a choice reads the
 * same in the table and in the help.
 */
#include "cli/params_listing.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "cli/errors.h"
#include "cli/settings.h"
#include "params/param_table.h"

namespace splintra::cli {

namespace {

using host::ParamInfo;

// A type outside the three named ones still gets a word, so listings never fail on it. The JSON
// carries these same words, so changing one changes what scripts read.
const char *type_name(PF_ParamType type) {
    switch (type) {
        case PF_Param_SLIDER: return "slider";
        case PF_Param_CHECKBOX: return "checkbox";
        case PF_Param_POPUP: return "popup";
        default: return "other";
    }
}

std::string range(A_long lo, A_long hi) { return std::to_string(lo) + ".." + std::to_string(hi); }

// Popup values count from 1: with choices A and B, value 2 gives "2 B". A value outside the list,
// such as 0 or 3 here, gives the bare number instead of reading past the vector. The test for at
// least 1 comes first so that a negative value is never cast to an unsigned one.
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

// The table's row of a control: the command line runs only a plug-in whose
// records are the table's.
const params::Row &row_of(const ParamInfo &p) { return params::kTable[static_cast<std::size_t>(p.index)]; }

// Words of text in lines of at most `width` characters, each indented.
std::string wrapped(std::string_view text, std::size_t indent, std::size_t width = 79) {
    std::string out, line;
    // Does nothing on an empty line, so empty text gives an empty result rather than a blank
    // indented line.
    auto flush = [&] {
        if (!line.empty()) out += std::string(indent, ' ') + line + "\n";
        line.clear();
    };
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        // The space goes with its word. The last word needs its own case: npos + 1 wraps to 0,
        // which would remove nothing and loop forever.
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
        // The width includes the indent, and the 1 is the joining space: with indent 4 and 70
        // characters gathered, a word of 4 makes exactly 79 and stays, one of 5 starts a new line.
        // A word too long for any line is kept whole on its own.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) flush();
        if (!line.empty()) line += ' ';
        line.append(word);
    }
    flush();
    return out;
}

// Name to --set, type, valid range, slider range, default, unit.
using Line = std::array<std::string, 6>;

// The order of the cells must match the heading in params_table, since columns are paired by
// position only.
Line line_of(const host::Effect &fx, const ParamInfo &p) {
    return {fx.unambiguous_name(p.index),
            type_name(p.type),
            p.type == PF_Param_CHECKBOX ? "off/on" : range(p.valid_min, p.valid_max),
            p.type == PF_Param_SLIDER ? range(p.slider_min, p.slider_max) : "-",
            default_text(p),
            std::string(row_of(p).unit)};
}

std::string padded(const std::string &s, std::size_t width) {
    // The comparison guards an unsigned subtraction, which would wrap to a huge count for text
    // wider than its column.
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
                      ", \"unit\": " + json_string(row_of(p).unit) +
                      ", \"description\": " + json_string(row_of(p).help) +
                      ", \"valid_min\": " + std::to_string(p.valid_min) +
                      ", \"valid_max\": " + std::to_string(p.valid_max);
    // Only sliders carry these two keys, and only popups carry "choices", so a reader has to look
    // at "type" first.
    if (p.type == PF_Param_SLIDER)
        out += ", \"slider_min\": " + std::to_string(p.slider_min) +
               ", \"slider_max\": " + std::to_string(p.slider_max);
    // A plain number for every type. For a popup it counts from 1 while the JSON array counts from
    // 0, so a default of 1 means choices[0].
    out += ", \"default\": " + std::to_string(p.dephault);
    if (p.type == PF_Param_POPUP) {
        out += ", \"choices\": [";
        for (std::size_t i = 0; i < p.choices.size(); ++i) out += (i ? ", " : "") + json_string(p.choices[i]);
        out += "]";
    }
    return out + "}";
}

std::string one_control_help(const host::Effect &fx, int index) {
    // The index is used as a position, so a record's index must equal its place in params().
    const ParamInfo &p = fx.params()[static_cast<std::size_t>(index)];
    const params::Row &row = row_of(p);
    const std::string set_name = fx.unambiguous_name(index);
    std::string out = set_name + (p.group.empty() ? "" : "  (group \"" + p.group + "\")") + "\n";
    std::string facts = type_name(p.type);
    if (!row.unit.empty()) facts += ", in " + std::string(row.unit);
    if (p.type == PF_Param_SLIDER)
        facts += "; valid " + range(p.valid_min, p.valid_max) + ", slider " + range(p.slider_min, p.slider_max);
    facts += "; default " + default_text(p);
    out += wrapped(facts, 2);
    if (p.type == PF_Param_POPUP) out += wrapped("choices: " + joined_choices(p), 2);
    if (!row.help.empty()) out.append("\n").append(wrapped(row.help, 2));
    // The example value is the default for a slider, the opposite of the default for a checkbox,
    // and the text of the last choice for a popup, or "1" if there are no choices.
    const std::string example = p.type == PF_Param_SLIDER     ? std::to_string(p.dephault)
                                : p.type == PF_Param_CHECKBOX ? std::string(p.dephault ? "off" : "on")
                                                              : p.choices.empty() ? "1" : p.choices.back();
    std::string usage = "Set it with --set \"" + set_name + "=" + example + "\"";
    // A slider also gets a keyframed example running over its slider range: 0..100 gives
    // "NAME=0@0,100@24".
    usage += p.type == PF_Param_SLIDER ? ", or over frames with --set \"" + set_name + "=" +
                                             std::to_string(p.slider_min) + "@0," + std::to_string(p.slider_max) + "@24\"."
                                       : ".";
    return out.append("\n").append(wrapped(usage, 2));
}

}  // namespace

// A control is looked up first, so its name wins over a group with the same title. Only when
// neither is found does the error leave, joining the command list with the reason the control
// lookup gave.
std::string control_help(const host::Effect &fx, std::string_view name) {
    try {
        return one_control_help(fx, find_control(fx, name));
    } catch (const UsageError &e) {
        // A group's title: the help of everything in it.
        const std::string group = group_titled(fx, name);
        if (group.empty())
            throw UsageError("help " + quoted(name) + ": no command of that name (" + command_list() + ") and " +
                             e.what());
        std::string out;
        // Each help text ends in a newline, so the one added between two of them makes a blank
        // line.
        for (const ParamInfo &p : fx.params())
            if (p.is_control() && p.group == group) out += (out.empty() ? "" : "\n") + one_control_help(fx, p.index);
        return out;
    }
}

std::string params_table(const host::Effect &fx) {
    const Line heading{"Name", "Type", "Valid", "Slider", "Default", "Unit"};
    // The widths need a full pass of their own, because the heading is printed first and must
    // already fit the longest cell of every column.
    std::array<std::size_t, 6> width{};
    for (std::size_t c = 0; c < width.size(); ++c) width[c] = heading[c].size();
    for (const ParamInfo &p : fx.params()) {
        if (!p.is_control()) continue;
        const Line l = line_of(fx, p);
        for (std::size_t c = 0; c < width.size(); ++c) width[c] = std::max(width[c], l[c].size());
    }
    auto row = [&](const Line &l) {
        std::string out = padded(l[0], width[0]);
        for (std::size_t c = 1; c + 1 < l.size(); ++c) out += "  " + padded(l[c], width[c]);
        out += "  " + l.back();
        // An empty unit would leave its separator and padding at the end of the line, so trailing
        // spaces are cut.
        return out.substr(0, out.find_last_not_of(' ') + 1) + "\n";
    };

    std::string out = row(heading);
    std::string group = "\n";  // no title matches it, so the first control opens its group
    std::size_t controls = 0, groups = 0;
    for (const ParamInfo &p : fx.params()) {
        if (!p.is_control()) continue;
        // Compared only with the previous control, so the controls of a group must stand together;
        // a group met again later would be headed and counted a second time.
        if (p.group != group) {
            group = p.group;
            groups += !group.empty();  // controls outside every group are no group of their own
            out.append("\n").append(group.empty() ? "(no group)" : group).append("\n");
        }
        ++controls;
        out += row(line_of(fx, p));
        if (p.type == PF_Param_POPUP) out += wrapped("choices: " + joined_choices(p), 4);
        out += wrapped(row_of(p).help, 4);
    }
    out.append("\n").append(std::to_string(controls)).append(" controls in ").append(std::to_string(groups));
    out.append(" groups. Set one with --set \"NAME=VALUE\", NAME as above (case is ignored);\n");
    out.append("'splintra help NAME' tells all about one.\n");
    return out;
}

std::string params_json(const host::Effect &fx) {
    std::vector<std::string> group_titles;
    std::vector<std::string> controls;
    for (const ParamInfo &p : fx.params()) {
        // Titles come from the group records themselves, so a group without controls is listed
        // here, though the table's count leaves it out.
        if (p.type == PF_Param_GROUP_START) group_titles.push_back(p.name);
        if (p.is_control()) controls.push_back(json_control(fx, p));
    }
    std::string out = "{\n  \"groups\": [";
    for (std::size_t i = 0; i < group_titles.size(); ++i) out += (i ? ", " : "") + json_string(group_titles[i]);
    out += "],\n  \"controls\": [\n";
    // JSON allows no comma after the last element, so that one gets only the newline.
    for (std::size_t i = 0; i < controls.size(); ++i) out += controls[i] + (i + 1 < controls.size() ? ",\n" : "\n");
    return out + "  ]\n}\n";
}

}  // namespace splintra::cli
