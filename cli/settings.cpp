#include "cli/settings.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "cli/errors.h"
#include "cli/sequence.h"
#include "params/param_table.h"

namespace splintra::cli {

namespace {

using host::ParamInfo;


std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool has_quote_mark(std::string_view s) { return s.find_first_of("\"'") != std::string_view::npos; }

const char kQuoteHint[] = "; leave quote marks out of it: the shell's quotes go around the whole NAME=VALUE";

// A group's title where a control was meant: point at what is in it.
[[noreturn]] void group_named(const host::Effect &fx, const std::string &group) {
    std::vector<std::string> members;
    std::string enable;
    for (const ParamInfo &p : fx.params()) {
        if (!p.is_control() || p.group != group) continue;
        members.push_back(quoted(fx.unambiguous_name(p.index)));
        if (p.type == PF_Param_CHECKBOX && lower(p.name) == "enable") enable = fx.unambiguous_name(p.index);
    }
    if (!enable.empty())
        throw UsageError(quoted(group) + " is a group; did you mean " + quoted(enable) + "?");
    std::string list;
    for (std::size_t i = 0; i < members.size(); ++i)
        list += (i == 0 ? "" : i + 1 == members.size() ? " or " : ", ") + members[i];
    throw UsageError(quoted(group) + " is a group; set one of its controls: " + list);
}

A_long slider_value(const ParamInfo &p, std::string_view text) {
    const auto v = parse_whole_number(text);
    const std::string range = std::to_string(p.valid_min) + " to " + std::to_string(p.valid_max);
    if (!v) throw UsageError(quoted(text) + " is not a whole number (valid range " + range + ")");
    if (*v < p.valid_min || *v > p.valid_max)
        throw UsageError(std::string(text) + " is outside the valid range " + range);
    return static_cast<A_long>(*v);
}

A_long checkbox_value(std::string_view text) {
    const std::string t = lower(text);
    if (t == "on" || t == "true" || t == "1") return 1;
    if (t == "off" || t == "false" || t == "0") return 0;
    throw UsageError(quoted(text) + " is not on, off, true, false, 1 or 0");
}

A_long popup_value(const ParamInfo &p, std::string_view text) {
    const std::string t = lower(text);
    std::vector<std::size_t> prefixed;
    for (std::size_t i = 0; i < p.choices.size(); ++i) {
        const std::string c = lower(p.choices[i]);
        if (c == t) return static_cast<A_long>(i) + 1;
        if (!t.empty() && c.compare(0, t.size(), t) == 0) prefixed.push_back(i);
    }
    if (const auto n = parse_whole_number(text); n && *n >= 1 && *n <= static_cast<int64_t>(p.choices.size()))
        return static_cast<A_long>(*n);
    if (prefixed.size() == 1) return static_cast<A_long>(prefixed.front()) + 1;
    std::string choices;
    const bool ambiguous = prefixed.size() > 1;
    if (!ambiguous)
        for (std::size_t i = 0; i < p.choices.size(); ++i) prefixed.push_back(i);
    for (std::size_t i = 0; i < prefixed.size(); ++i)
        choices += (i ? ", " : "") + std::to_string(prefixed[i] + 1) + " " + quoted(p.choices[prefixed[i]]);
    throw UsageError(quoted(text) + (ambiguous ? " could be any of " : " is not one of ") + choices);
}

// A control that shows nothing while another has a certain value.
struct Inert {
    std::vector<std::string_view> controls;
    std::string_view other;
    A_long other_value;
    std::string_view why;  // appended to the note; may be empty
};

const std::vector<Inert> &inert_rules() {
    static const std::vector<Inert> rules{
        {{"RGB Split/Enable", "Temporal Freeze/Enable", "Block Size", "Corrupt Amount", "Displacement X",
          "Displacement Y", "Block Jitter", "Block Shape", "Block Aspect", "Pixelate Blocks", "Edge Decay",
          "Fill Pattern", "Fill Density", "Threshold", "Feather", "Invert"},
         "Corruption/Enable", 0, "; it acts inside corrupted blocks only"},
        {{"RGB Split/Enable", "Temporal Freeze/Enable"}, "Corrupt Amount", 0, ": no block is corrupted"},
        {{"Red Offset X", "Red Offset Y", "Green Offset X", "Green Offset Y", "Blue Offset X", "Blue Offset Y"},
         "RGB Split/Enable", 0, ""},
        {{"Luminance Noise", "Chromatic Noise"}, "Noise/Enable", 0, ""},
        {{"Freeze Strength", "Motion Threshold", "Mode"}, "Temporal Freeze/Enable", 0, ""},
        {{"Seed"}, "Seed Mode", params::kAutoFrame, ", which makes a seed of its own from each frame's number"},
        {{"Fill Density"}, "Fill Pattern", params::kSolid, ""},
        {{"Global Pix Size"}, "Global Pixelate", 0, ""},
        {{"Feather", "Invert"}, "Threshold", 0, ", which turns luma gating off"},
    };
    return rules;
}

std::string value_name(const ParamInfo &p, A_long v) {
    if (p.type == PF_Param_CHECKBOX) return v ? "on" : "off";
    if (p.type == PF_Param_POPUP && v >= 1 && static_cast<std::size_t>(v) <= p.choices.size())
        return quoted(p.choices[static_cast<std::size_t>(v) - 1]);
    return std::to_string(v);
}

}  // namespace

std::string group_titled(const host::Effect &fx, std::string_view name) {
    const std::string wanted = lower(name);
    for (const ParamInfo &p : fx.params())
        if (p.type == PF_Param_GROUP_START && lower(p.name) == wanted) return p.name;
    return {};
}

int find_control(const host::Effect &fx, std::string_view name) {
    try {
        return fx.find(name);
    } catch (const host::HostError &e) {
        const std::string group = group_titled(fx, name);
        if (!group.empty()) group_named(fx, group);
        throw UsageError(std::string(e.what()) + (has_quote_mark(name) ? kQuoteHint : ""));
    }
}

A_long control_value(const host::Effect &fx, int index, std::string_view text) {
    const ParamInfo &p = fx.params().at(static_cast<std::size_t>(index));
    try {
        switch (p.type) {
            case PF_Param_SLIDER: return slider_value(p, text);
            case PF_Param_CHECKBOX: return checkbox_value(text);
            case PF_Param_POPUP: return popup_value(p, text);
            default: throw UsageError("cannot be set");
        }
    } catch (const UsageError &e) {
        throw UsageError(quoted(fx.unambiguous_name(index)) + ": " + e.what() + (has_quote_mark(text) ? kQuoteHint : ""));
    }
}

std::vector<ControlKeys> resolve_settings(const host::Effect &fx, const std::vector<Setting> &settings) {
    std::vector<ControlKeys> out;
    std::map<std::string, int, std::less<>> found;  // a long preset names the same controls again and again
    for (const Setting &s : settings) {
        try {
            auto known = found.find(s.name);
            if (known == found.end()) known = found.emplace(s.name, find_control(fx, s.name)).first;
            const int index = known->second;
            const KeyText text = parse_keys(s.value);
            const bool slider = fx.params()[static_cast<std::size_t>(index)].type == PF_Param_SLIDER;
            ControlKeys c{index, {}, text.hold || !slider};
            for (const TextKey &k : text.keys) c.keys.push_back({control_value(fx, index, k.value), k.frame});
            std::erase_if(out, [&](const ControlKeys &e) { return e.index == index; });
            out.push_back(std::move(c));
        } catch (const UsageError &e) {
            throw UsageError(s.origin + ": " + e.what());
        }
    }
    return out;
}

std::vector<std::string> inert_settings(const host::Effect &fx, const std::vector<Setting> &settings) {
    const std::vector<ControlKeys> given = resolve_settings(fx, settings);
    auto keys_of = [&](int index) -> const ControlKeys * {
        for (const ControlKeys &c : given)
            if (c.index == index) return &c;
        return nullptr;
    };
    auto still = [](const ControlKeys *c) { return c->keys.size() == 1; };
    auto index_of = [&](std::string_view name) {
        try {
            return fx.find(name);
        } catch (const host::HostError &) {
            return -1;  // another plug-in without this control
        }
    };
    std::vector<std::string> notes;
    for (const ControlKeys &c : given) {
        if (!still(&c)) continue;
        for (const Inert &rule : inert_rules()) {
            const int other = index_of(rule.other);
            const bool named = std::any_of(rule.controls.begin(), rule.controls.end(),
                                           [&](std::string_view n) { return index_of(n) == c.index; });
            if (!named || other < 0 || other == c.index) continue;
            const ControlKeys *other_keys = keys_of(other);
            if (other_keys && !still(other_keys)) continue;
            const ParamInfo &p = fx.params()[static_cast<std::size_t>(other)];
            const A_long value = other_keys ? other_keys->keys.front().value : p.dephault;
            if (value != rule.other_value) continue;
            notes.push_back(quoted(fx.unambiguous_name(c.index)) + " changes nothing while " +
                            quoted(fx.unambiguous_name(other)) + " is " + value_name(p, value) + std::string(rule.why));
            break;
        }
    }
    return notes;
}

void apply_settings(host::Effect &fx, const Options &o, int64_t frame) {
    apply_settings(fx, resolve_settings(fx, o.settings), frame);
}

void apply_settings(host::Effect &fx, const std::vector<ControlKeys> &resolved, int64_t frame) {
    for (const ControlKeys &c : resolved) fx.set(c.index, value_at(c.keys, c.hold, frame));
}

}  // namespace splintra::cli
