/*
 * Drives a plug-in through its entry point. Construction sends the about, global set-up and
 * parameter set-up commands in that order and builds two parallel lists: raw records in defs_,
 * which hold the current values, and readable descriptions in info_. Names and text are resolved
 * against info_, the resulting value is stored in defs_, and render() sends the plug-in a copy of
 * those records. A refused set-up command or a failed lookup throws, while an error from rendering
 * is returned.
 */
#include "host/effect.h"

#include <algorithm>
#include <cstring>

#include "host/control_value.h"
#include "host/printable.h"
#include "host/text.h"

namespace splintra::host {

namespace {

// A null pointer gives no choices. Empty pieces are kept, so A||B gives three and each choice's
// position still matches its popup value.
std::vector<std::string> split_choices(const char *joined) {
    std::vector<std::string> out;
    if (joined == nullptr) return out;
    std::string_view rest(joined);
    for (;;) {
        const std::size_t bar = rest.find('|');
        out.emplace_back(rest.substr(0, bar));
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 1);
    }
    return out;
}

}  // namespace

Effect::Effect(const std::string &library_path) : Effect(std::make_shared<const Library>(library_path)) {}

// entry_ is read through library_, so library_ must stay declared before entry_ in the class:
// members are initialised in declaration order.
Effect::Effect(std::shared_ptr<const Library> library) : library_(std::move(library)), entry_(library_->entry()) {
    setup();
}

Effect::Effect(EffectMainFn entry_point) : entry_(entry_point) {
    if (entry_ == nullptr) throw HostError("no entry point");
    setup();
}

void Effect::setup() {
    const EffectMainFn main_fn = entry_;
    auto refused = [](const char *command, PF_Err err) {
        return HostError("plug-in refused " + std::string(command) + " (error " +
                             std::to_string(err) + ")",
                         err);
    };

    // The same input record serves all three commands, while out starts cleared for each, so
    // nothing one command reported is read as the answer of the next.
    PF_InData in = services_->in_data();
    PF_OutData out{};
    if (PF_Err err = services_->call(main_fn, PF_Cmd_ABOUT, &in, &out, nullptr, nullptr))
        throw refused("about", err);
    // The message may fill its array with no terminator, so the length is bounded by the array.
    about_.assign(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg));

    out = PF_OutData{};
    if (PF_Err err = services_->call(main_fn, PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, nullptr))
        throw refused("global set-up", err);
    version_ = out.my_version;
    out_flags_ = out.out_flags;
    out_flags2_ = out.out_flags2;

    out = PF_OutData{};
    // Only what the plug-in adds during the coming command may end up in the parameter list.
    services_->clear_added();
    PF_ParamDef layer{};
    layer.param_type = PF_Param_LAYER;
    PF_ParamDef *params[] = {&layer};
    if (PF_Err err = services_->call(main_fn, PF_Cmd_PARAMS_SETUP, &in, &out, params, nullptr))
        throw refused("parameter set-up", err);
    num_params_ = out.num_params;

    // defs_ and info_ grow together from here, so one index means the same parameter in both. The
    // input layer takes 0 and the first added parameter 1.
    defs_.push_back(layer);
    ParamInfo input;
    input.index = 0;
    input.id = 0;
    input.type = PF_Param_LAYER;
    input.name = "Input Layer";
    info_.push_back(std::move(input));
    std::string group;
    for (const PF_ParamDef &def : services_->added()) {
        const int index = static_cast<int>(defs_.size());
        defs_.push_back(def);
        ParamInfo p;
        p.index = index;
        p.id = def.uu.id;
        p.type = def.param_type;
        p.group = group;
        p.name.assign(def.name, strnlen(def.name, sizeof def.name));
        switch (def.param_type) {
            case PF_Param_GROUP_START:
                // A group's own record is not inside itself, so its group is emptied. Groups do
                // not nest here: a second start replaces the title, and an end record still
                // carries the title it closes.
                group = p.name;
                p.group.clear();
                break;
            case PF_Param_GROUP_END:
                group.clear();
                break;
            case PF_Param_SLIDER:
                p.valid_min = def.u.sd.valid_min;
                p.valid_max = def.u.sd.valid_max;
                p.slider_min = def.u.sd.slider_min;
                p.slider_max = def.u.sd.slider_max;
                p.dephault = def.u.sd.dephault;
                break;
            case PF_Param_CHECKBOX:
                // The minimum stays at the 0 that ParamInfo starts with, giving a range of 0 to 1.
                p.valid_max = p.slider_max = 1;
                p.dephault = def.u.bd.dephault;
                break;
            case PF_Param_POPUP:
                // The choices become strings of their own. Values count from 1, so Off|Low|High
                // gives 1 to 3 when num_choices is 3.
                p.choices = split_choices(def.u.pd.u.namesptr);
                p.valid_min = p.slider_min = 1;
                p.valid_max = p.slider_max = def.u.pd.num_choices;
                p.dephault = def.u.pd.dephault;
                break;
            default:
                break;
        }
        info_.push_back(std::move(p));
    }
}

int Effect::find(std::string_view name) const {
    // Both spellings are compared in lower case. One hit is the answer; none leads to suggestions,
    // and more than one to a message that lists the qualified names.
    const std::string wanted = lowered(name);
    std::vector<int> hits;
    for (const ParamInfo &p : info_) {
        if (!p.is_control()) continue;
        if (lowered(p.name) == wanted || lowered(p.qualified_name()) == wanted) hits.push_back(p.index);
    }
    if (hits.size() == 1) return hits.front();
    if (hits.empty()) {
        std::string message = "unknown parameter " + quoted(name);
        const std::vector<std::string> near = suggestions(name);
        for (std::size_t i = 0; i < near.size(); ++i)
            message += (i == 0 ? "; did you mean " : i + 1 == near.size() ? " or " : ", ") +
                       quoted(near[i]);
        throw HostError(near.empty() ? message : message + "?");
    }
    std::string message = "parameter " + quoted(name) + " is in several groups; write ";
    for (std::size_t i = 0; i < hits.size(); ++i)
        message += (i == 0 ? "" : i + 1 == hits.size() ? " or " : ", ") +
                   quoted(info_[static_cast<std::size_t>(hits[i])].qualified_name());
    throw HostError(message);
}

std::string Effect::unambiguous_name(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= info_.size())
        throw HostError("no parameter at index " + std::to_string(index));
    const ParamInfo &p = info_[static_cast<std::size_t>(index)];
    // A control counts itself here, so above 1 means that another control shares its name. Group
    // titles are not counted, as find() skips them too.
    const auto same = std::count_if(info_.begin(), info_.end(), [&](const ParamInfo &q) {
        return q.is_control() && lowered(q.name) == lowered(p.name);
    });
    return same > 1 ? p.qualified_name() : p.name;
}

std::vector<std::string> Effect::suggestions(std::string_view name, std::size_t count) const {
    const std::string wanted = lowered(name);
    // Suggest only what is plausibly a typo: at most about half the name changed.
    const std::size_t limit = std::max<std::size_t>(2, wanted.size() / 2);
    // The distance is at least the difference in length, so a name far longer
    // than every control costs no distance at all.
    const auto distance = [&](const std::string &candidate) {
        // With a 6-letter name the limit is 3, so a 12-letter candidate has gap 6 and is dropped
        // below without edit_distance() being run.
        const std::size_t gap = std::max(wanted.size(), candidate.size()) - std::min(wanted.size(), candidate.size());
        return gap > limit ? gap : edit_distance(wanted, candidate);
    };
    std::vector<std::pair<std::size_t, std::string>> scored;
    for (const ParamInfo &p : info_) {
        if (!p.is_control()) continue;
        const std::size_t d = std::min(distance(lowered(p.name)), distance(lowered(p.qualified_name())));
        // Offered in a form find() accepts, so a suggestion can be pasted as is.
        scored.emplace_back(d, unambiguous_name(p.index));
    }
    // A stable sort keeps equally close names in parameter order.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (const auto &[d, n] : scored)
        if (d <= limit && out.size() < count && std::find(out.begin(), out.end(), n) == out.end())
            out.push_back(n);
    return out;
}

A_long Effect::parse(int index, std::string_view text) const {
    // Index 0, the input layer, is refused here; a group record passes and is refused by
    // control_value().
    if (index < 1 || static_cast<std::size_t>(index) >= info_.size())
        throw HostError("no parameter at index " + std::to_string(index));
    return control_value(info_[static_cast<std::size_t>(index)], unambiguous_name(index), text);
}

void Effect::set(std::string_view name, std::string_view text) {
    // Parsing comes before storing and throws on bad text, so a refused text leaves the old value
    // in place.
    const int index = find(name);
    set(index, parse(index, text));
}

void Effect::set(int index, A_long v) {
    if (index < 1 || static_cast<std::size_t>(index) >= defs_.size())
        throw HostError("no parameter at index " + std::to_string(index));
    PF_ParamDef &def = defs_[static_cast<std::size_t>(index)];
    // Each type keeps its value in its own member of u, so param_type decides which one is
    // written.
    switch (def.param_type) {
        case PF_Param_SLIDER:
            def.u.sd.value = v;
            break;
        case PF_Param_CHECKBOX:
            def.u.bd.value = v;
            break;
        case PF_Param_POPUP:
            def.u.pd.value = v;
            break;
        default:
            throw HostError("parameter " + std::to_string(index) + " holds no value");
    }
}

A_long Effect::value(int index) const {
    if (index < 1 || static_cast<std::size_t>(index) >= defs_.size())
        throw HostError("no parameter at index " + std::to_string(index));
    const PF_ParamDef &def = defs_[static_cast<std::size_t>(index)];
    switch (def.param_type) {
        case PF_Param_SLIDER:
            return def.u.sd.value;
        case PF_Param_CHECKBOX:
            return def.u.bd.value;
        case PF_Param_POPUP:
            return def.u.pd.value;
        default:
            throw HostError("parameter " + std::to_string(index) + " holds no value");
    }
}

void Effect::reset_to_defaults() {
    for (const ParamInfo &p : info_)
        if (p.is_control()) set(p.index, p.dephault);
}

PF_Err Effect::render(const World &src, World &dst, A_long current_time, A_long time_step,
                      A_u_long time_scale) {
    if (src.depth() != dst.depth()) throw HostError("the source and output worlds differ in depth");
    // Float worlds are said to be float; 8-bit and deep ones are told apart
    // by their row bytes, as the compositing host hands them.
    const RenderWorlds floats{{.depth = PixelDepth::Float}, {.depth = PixelDepth::Float}};
    return render(src.def(), dst.def(), current_time, time_step, time_scale, dst.is_float() ? &floats : nullptr);
}

PF_Err Effect::render(const PF_LayerDef &src, PF_LayerDef &dst, A_long current_time, A_long time_step,
                      A_u_long time_scale, const RenderWorlds *worlds) {
    std::vector<PF_ParamDef> defs = defs_;  // the host hands each render its own copies
    // Slot 0 is filled only in this copy, so defs_ keeps no pointer to the caller's pixels.
    defs[0].u.ld = src;
    // Pointers are taken once defs has its final size; adding to it later could move the records
    // and leave them dangling.
    std::vector<PF_ParamDef *> params;
    for (PF_ParamDef &d : defs) params.push_back(&d);

    PF_InData in = services_->in_data();
    in.current_time = current_time;
    in.time_step = time_step;
    in.time_scale = time_scale;
    PF_OutData out{};
    return services_->call(entry_, PF_Cmd_RENDER, &in, &out, params.data(), &dst, worlds);
}

}  // namespace splintra::host
