/*
 * Resolves NAME=VALUE settings against an effect's parameters and sets the results on an instance
 * for a given frame. Resolving finds the control, parses the value into keys and checks each key,
 * leaving one entry per control; applying then only evaluates those keys at the frame. A caller
 * with many frames can resolve once and apply the result repeatedly. Errors from the host layer
 * are turned into UsageErrors with hints on the way up, and the setting's origin is added last.
 */
#include "cli/settings.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "cli/errors.h"
#include "cli/sequence.h"
#include "host/text.h"
#include "params/param_table.h"

namespace splintra::cli {

namespace {

using host::ParamInfo;


bool has_quote_mark(std::string_view s) { return s.find_first_of("\"'") != std::string_view::npos; }

const char kQuoteHint[] = "; leave quote marks out of it: the shell's quotes go around the whole NAME=VALUE";

// A group's title where a control was meant: point at what is in it.
[[noreturn]] void group_named(const host::Effect &fx, const std::string &group) {
    // Names are taken in their unambiguous form, so whatever the message suggests can be typed
    // back as it stands.
    std::vector<std::string> members;
    std::string enable;
    for (const ParamInfo &p : fx.params()) {
        if (!p.is_control() || p.group != group) continue;
        members.push_back(quoted(fx.unambiguous_name(p.index)));
        if (p.type == PF_Param_CHECKBOX && host::lowered(p.name) == "enable") enable = fx.unambiguous_name(p.index);
    }
    // A group with an "Enable" checkbox suggests that alone, as the likeliest meaning of the bare
    // title; otherwise the controls are listed as "a, b or c".
    if (!enable.empty())
        throw UsageError(quoted(group) + " is a group; did you mean " + quoted(enable) + "?");
    std::string list;
    for (std::size_t i = 0; i < members.size(); ++i)
        list += (i == 0 ? "" : i + 1 == members.size() ? " or " : ", ") + members[i];
    throw UsageError(quoted(group) + " is a group; set one of its controls: " + list);
}

std::string value_name(const ParamInfo &p, A_long v) {
    if (p.type == PF_Param_CHECKBOX) return v ? "on" : "off";
    // Popup values count from 1 while choices count from 0. A value outside the choices falls
    // through and is shown as a number.
    if (p.type == PF_Param_POPUP && v >= 1 && static_cast<std::size_t>(v) <= p.choices.size())
        return quoted(p.choices[static_cast<std::size_t>(v) - 1]);
    return std::to_string(v);
}

}  // namespace

std::string group_titled(const host::Effect &fx, std::string_view name) {
    const std::string wanted = host::lowered(name);
    // Returns the effect's own spelling, not the caller's, because group_named compares it exactly
    // with each control's group.
    for (const ParamInfo &p : fx.params())
        if (p.type == PF_Param_GROUP_START && host::lowered(p.name) == wanted) return p.name;
    return {};
}

int find_control(const host::Effect &fx, std::string_view name) {
    try {
        // Controls are tried first, so a name that fits both a control and a group means the
        // control. The group is considered only once the lookup has failed.
        return fx.find(name);
    } catch (const host::HostError &e) {
        const std::string group = group_titled(fx, name);
        if (!group.empty()) group_named(fx, group);
        throw UsageError(std::string(e.what()) + (has_quote_mark(name) ? kQuoteHint : ""));
    }
}

A_long control_value(const host::Effect &fx, int index, std::string_view text) {
    try {
        // Only a ValueError becomes a usage message; other exceptions pass through unchanged.
        return fx.parse(index, text);
    } catch (const host::ValueError &e) {
        throw UsageError(std::string(e.what()) + (has_quote_mark(text) ? kQuoteHint : ""));
    }
}

std::vector<ControlKeys> resolve_settings(const host::Effect &fx, const std::vector<Setting> &settings) {
    std::vector<ControlKeys> out;
    std::map<std::string, int, std::less<>> found;  // a long preset names the same controls again and again
    for (const Setting &s : settings) {
        try {
            auto known = found.find(s.name);
            // A name is stored only after it was found, since find_control throws otherwise. Two
            // spellings of one control get two entries with the same index.
            if (known == found.end()) known = found.emplace(s.name, find_control(fx, s.name)).first;
            const int index = known->second;
            const KeyText text = parse_keys(s.value);
            const bool slider = fx.params()[static_cast<std::size_t>(index)].type == PF_Param_SLIDER;
            // Anything but a slider holds, whatever the text asked for.
            ControlKeys c{index, {}, text.hold || !slider};
            for (const TextKey &k : text.keys) c.keys.push_back({control_value(fx, index, k.value), k.frame});
            // Matching by index, not name, lets a later setting replace an earlier one under
            // another spelling. The replaced control also moves to the end: A=1, B=2, A=3 leaves
            // B=2, A=3.
            std::erase_if(out, [&](const ControlKeys &e) { return e.index == index; });
            out.push_back(std::move(c));
        } catch (const UsageError &e) {
            // Puts the setting's source in front of errors from lookup and values alike.
            throw UsageError(s.origin + ": " + e.what());
        }
    }
    return out;
}

std::vector<std::string> inert_settings(const host::Effect &fx, const std::vector<Setting> &settings) {
    const std::vector<ControlKeys> given = resolve_settings(fx, settings);
    // The pointers lead into given, which must stay unmodified while they are in use.
    auto keys_of = [&](int index) -> const ControlKeys * {
        for (const ControlKeys &c : given)
            if (c.index == index) return &c;
        return nullptr;
    };
    // A single key is one value for the whole render. The pointer must not be null, so callers
    // test it first.
    auto still = [](const ControlKeys *c) { return c->keys.size() == 1; };
    std::vector<std::string> notes;
    for (const ControlKeys &c : given) {
        if (!still(&c)) continue;
        // The same index serves kTable and the effect's parameters, so both must keep one order.
        for (const params::Inert &rule : params::kTable[static_cast<std::size_t>(c.index)].inert) {
            // A zero in other ends the rule list.
            if (rule.other == 0) break;
            const ControlKeys *other_keys = keys_of(rule.other);
            // A keyed control has no single value to compare with the rule.
            if (other_keys && !still(other_keys)) continue;
            const ParamInfo &p = fx.params()[static_cast<std::size_t>(rule.other)];
            // A control the settings leave out is judged by its default.
            const A_long value = other_keys ? other_keys->keys.front().value : p.dephault;
            if (value != rule.value) continue;
            notes.push_back(quoted(fx.unambiguous_name(c.index)) + " changes nothing while " +
                            quoted(fx.unambiguous_name(rule.other)) + " is " + value_name(p, value) + std::string(rule.why));
            // The first matching rule is enough: one note per control.
            break;
        }
    }
    return notes;
}

void apply_settings(host::Effect &fx, const Options &o, int64_t frame) {
    // Resolves all settings anew on each call; the overload below avoids that when many frames
    // share them.
    apply_settings(fx, resolve_settings(fx, o.settings), frame);
}

void apply_settings(host::Effect &fx, const std::vector<ControlKeys> &resolved, int64_t frame) {
    // Controls absent from the list are not touched and keep the value fx already holds.
    for (const ControlKeys &c : resolved) fx.set(c.index, value_at(c.keys, c.hold, frame));
}

}  // namespace splintra::cli
