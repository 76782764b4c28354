/*
 * Compares a loaded effect's parameter records with the parameter table, position by position, and
 * words the first mismatch. table_difference walks both lists together and hands each pair to
 * differs, which tests one property after another and returns at the first that disagrees. An
 * empty string means agreement at both levels.
 */
#include "host/table_match.h"

#include "host/printable.h"
#include "params/param_table.h"

namespace splintra::host {

namespace {

using params::Kind;

PF_ParamType type_of(Kind kind) {
    switch (kind) {
        case Kind::InputLayer: return PF_Param_LAYER;
        case Kind::GroupStart: return PF_Param_GROUP_START;
        case Kind::GroupEnd: return PF_Param_GROUP_END;
        case Kind::Slider: return PF_Param_SLIDER;
        case Kind::Checkbox: return PF_Param_CHECKBOX;
        case Kind::Popup: return PF_Param_POPUP;
    }
    // Reached only by a value that has no case above.
    return PF_Param_LAYER;
}

std::string choices_of(const ParamInfo &p) {
    std::string out;
    // Joined with bars as the table keeps them, so one string compare covers count, wording and
    // order: Low and High become Low|High.
    for (std::size_t i = 0; i < p.choices.size(); ++i) out += (i ? "|" : "") + p.choices[i];
    return out;
}

std::string range(A_long lo, A_long hi) { return std::to_string(lo) + " to " + std::to_string(hi); }

// What differs between record p and row r, empty when nothing does.
std::string differs(const ParamInfo &p, const params::Row &r) {
    if (p.type != type_of(r.kind)) return "is of another type";
    // Position 0 may carry any name; its type, ranges and default are still compared.
    if (p.index != 0 && p.name != r.name) return "is named " + quoted(p.name) + ", not " + quoted(r.name);
    if (p.valid_min != r.valid_min || p.valid_max != r.valid_max)
        return "takes " + range(p.valid_min, p.valid_max) + ", not " + range(r.valid_min, r.valid_max);
    if (r.kind == Kind::Slider && (p.slider_min != r.slider_min || p.slider_max != r.slider_max))
        return "has the slider " + range(p.slider_min, p.slider_max) + ", not " + range(r.slider_min, r.slider_max);
    if (p.dephault != r.dephault) return "defaults to " + std::to_string(p.dephault) + ", not " + std::to_string(r.dephault);
    if (r.kind == Kind::Popup && choices_of(p) != r.choices)
        return "offers " + quoted(choices_of(p)) + ", not " + quoted(r.choices);
    return {};
}

}  // namespace

std::string table_difference(const Effect &fx) {
    const auto &records = fx.params();
    for (std::size_t i = 0; i < records.size() && i < params::kTable.size(); ++i)
        if (const std::string d = differs(records[i], params::kTable[i]); !d.empty())
            return "parameter " + std::to_string(i) + " " + (i == 0 ? "" : quoted(params::kTable[i].name) + " ") + d;
    // The loop covers only the positions both lists have, so records missing or added at the end
    // surface here.
    if (records.size() != params::kTable.size() || fx.num_params() != params::kParamCount)
        return "it has " + std::to_string(records.size()) + " parameters, not " + std::to_string(params::kParamCount);
    return {};
}

}  // namespace splintra::host
