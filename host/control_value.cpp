/*
 * Turns the text given for a control into its numeric value. control_value() trims the text and
 * hands it to one helper chosen by the parameter's type; each helper writes the value through a
 * reference and returns an empty string, or returns the reason it refused. Only control_value()
 * throws, so the control's name is put in front of each reason in one place.
 */
#include "host/control_value.h"

#include <charconv>
#include <string>
#include <vector>

#include "host/printable.h"
#include "host/text.h"

namespace splintra::host {

namespace {

// The whole text must be used up, so 12px fails, and so does a number too large for A_long.
bool whole_number(std::string_view s, A_long &out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    const char *end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, out);
    return ec == std::errc() && ptr == end && !s.empty();
}

std::string range_text(const ParamInfo &p) {
    return std::to_string(p.valid_min) + " to " + std::to_string(p.valid_max);
}

std::string slider_problem(const ParamInfo &p, std::string_view text, A_long &v) {
    if (!whole_number(text, v)) return quoted(text) + " is not a whole number (valid range " + range_text(p) + ")";
    if (v < p.valid_min || v > p.valid_max) return std::string(text) + " is outside the valid range " + range_text(p);
    return {};
}

std::string checkbox_problem(std::string_view text, A_long &v) {
    const std::string t = lowered(text);
    if (t == "on" || t == "true" || t == "1") v = 1;
    else if (t == "off" || t == "false" || t == "0") v = 0;
    else return quoted(text) + " is not on, off, true, false, 1 or 0";
    return {};
}

std::string popup_problem(const ParamInfo &p, std::string_view text, A_long &v) {
    const std::string t = lowered(text);
    std::vector<std::size_t> prefixed;
    for (std::size_t i = 0; i < p.choices.size(); ++i) {
        const std::string c = lowered(p.choices[i]);
        if (c == t) {
            v = static_cast<A_long>(i) + 1;
            return {};
        }
        // Blank text would be a prefix of each choice, so it is kept out.
        if (!t.empty() && c.starts_with(t)) prefixed.push_back(i);
    }
    // A number in range beats a prefix: with choices 8, 16 and 32, text 1 gives value 1, the
    // choice 8, not 16.
    if (whole_number(text, v) && v >= 1 && static_cast<std::size_t>(v) <= p.choices.size()) return {};
    if (prefixed.size() == 1) {
        v = static_cast<A_long>(prefixed.front()) + 1;
        return {};
    }
    // An ambiguous prefix lists only its candidates; with no match prefixed is empty and is filled
    // with each index for the message.
    const bool ambiguous = prefixed.size() > 1;
    if (!ambiguous)
        for (std::size_t i = 0; i < p.choices.size(); ++i) prefixed.push_back(i);
    std::string choices;
    for (std::size_t i = 0; i < prefixed.size(); ++i)
        choices += (i ? ", " : "") + std::to_string(prefixed[i] + 1) + " " + quoted(p.choices[prefixed[i]]);
    return quoted(text) + (ambiguous ? " could be any of " : " is not one of ") + choices;
}

}  // namespace

A_long control_value(const ParamInfo &p, std::string_view name, std::string_view text) {
    text = trimmed(text);
    A_long v = 0;
    std::string problem;
    switch (p.type) {
        case PF_Param_SLIDER: problem = slider_problem(p, text, v); break;
        case PF_Param_CHECKBOX: problem = checkbox_problem(text, v); break;
        case PF_Param_POPUP: problem = popup_problem(p, text, v); break;
        default: problem = "cannot be set";
    }
    if (!problem.empty()) throw ValueError(quoted(name) + ": " + problem);
    return v;
}

}  // namespace splintra::host
