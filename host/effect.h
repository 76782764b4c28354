// The in-process host core's effect instance: the parameter records the
// host keeps, read from the plug-in's own parameter set-up, the values set
// on them, and renders of worlds through the plug-in's render command.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_error.h"
#include "host/library.h"
#include "host/services.h"
#include "host/world.h"
#include "sdk/effect_sdk.h"

namespace splintra::host {

// One parameter as the host sees it after parameter set-up.
struct ParamInfo {
    int index;  // position in params[]; 0 is the input layer
    A_long id;
    PF_ParamType type;
    std::string group;  // title of the enclosing group, empty outside any
    std::string name;
    A_long valid_min = 0, valid_max = 0, slider_min = 0, slider_max = 0, dephault = 0;
    std::vector<std::string> choices;  // popups, in value order from 1
    bool is_control() const {
        return type == PF_Param_SLIDER || type == PF_Param_CHECKBOX || type == PF_Param_POPUP;
    }
    std::string qualified_name() const { return group.empty() ? name : group + "/" + name; }
};

// An effect instance: about, global set-up and parameter set-up run at
// construction, as the host runs them when an effect is applied. The entry
// point is the plug-in's EffectMain, linked in or loaded from a library file.
class Effect {
public:
    explicit Effect(EffectMainFn entry_point);  // throws HostError
    explicit Effect(const std::string &library_path);  // loads the file and keeps it loaded; throws HostError

    const std::string &about_text() const { return about_; }
    A_u_long version() const { return version_; }
    PF_OutFlags out_flags() const { return out_flags_; }
    PF_OutFlags2 out_flags2() const { return out_flags2_; }
    A_long num_params() const { return num_params_; }

    // Index 0 is the input layer; 1 onward in the order the plug-in added them.
    const std::vector<ParamInfo> &params() const { return info_; }

    // Finds a control by display name, ignoring case; a name used in more
    // than one group must be qualified by it ("Noise/Enable"). Throws HostError.
    int find(std::string_view name) const;
    // Controls whose names are closest to an unknown one, best first.
    std::vector<std::string> suggestions(std::string_view name, std::size_t count = 3) const;
    // The shortest name find() accepts for a control: its display name, or
    // "Group/Name" when the display name is used in more than one group.
    std::string unambiguous_name(int index) const;

    // The value text gives control `index`, as control_value() reads it;
    // throws ValueError naming the control.
    A_long parse(int index, std::string_view text) const;
    // Sets a control from text, as parse() reads it.
    void set(std::string_view name, std::string_view value);
    // Sets a control's raw value, unchecked, as a host might deliver anything.
    void set(int index, A_long value);
    A_long value(int index) const;
    A_long value(std::string_view name) const { return value(find(name)); }
    void reset_to_defaults();

    // One PF_Cmd_RENDER of src into dst; returns the plug-in's result. Float
    // worlds are marked as such for the plug-in; both must be of one depth.
    PF_Err render(const World &src, World &dst, A_long current_time = 0, A_long time_step = 1,
                  A_u_long time_scale = 25);
    // The same into buffers an adapter hands over, laid out as worlds says
    // (null: 8-bit or deep in the plug-in's layout, as the row bytes tell).
    PF_Err render(const PF_LayerDef &src, PF_LayerDef &dst, A_long current_time, A_long time_step,
                  A_u_long time_scale, const RenderWorlds *worlds = nullptr);

    EffectMainFn entry() const { return entry_; }
    HostServices &services() { return *services_; }

private:
    explicit Effect(std::shared_ptr<const Library> library);
    void setup();  // about, global set-up and parameter set-up

    std::shared_ptr<const Library> library_;  // null for an entry point linked in
    EffectMainFn entry_;
    std::unique_ptr<HostServices> services_ = std::make_unique<HostServices>();  // where the plug-in's callbacks find it, so an Effect can move
    std::string about_;
    A_u_long version_ = 0;
    PF_OutFlags out_flags_ = 0;
    PF_OutFlags2 out_flags2_ = 0;
    A_long num_params_ = 0;
    std::vector<PF_ParamDef> defs_;  // the records the host keeps, values included
    std::vector<ParamInfo> info_;
};

}  // namespace splintra::host
