/*
 * Turns the rows of the parameter table into host definitions and registers them one by one.
 * params_setup walks the table in index order and has fill rebuild a single record for each row,
 * so the host's positions come out equal to the table's. The parameter count is reported only
 * after every row was accepted.
 */
#include <cstring>

#include "params/param_table.h"

namespace splintra::params {

namespace {

// The host keeps its own copy of each definition, so one record serves all rows.
void fill(PF_ParamDef &def, A_long index, const Row &row) {
    std::memset(&def, 0, sizeof def);
    // Bounded copy; the record is zeroed, so the name stays terminated.
    row.name.copy(def.name, PF_MAX_EFFECT_PARAM_NAME_LEN);
    switch (row.kind) {
        case Kind::GroupStart:
            def.param_type = PF_Param_GROUP_START;
            break;
        case Kind::GroupEnd:
            def.param_type = PF_Param_GROUP_END;
            break;
        case Kind::Slider:
            // Controls carry their table index as id; group marks keep the 0 left by the clearing.
            def.uu.id = index;
            def.param_type = PF_Param_SLIDER;
            def.u.sd.value = row.dephault;
            def.u.sd.valid_min = row.valid_min;
            def.u.sd.valid_max = row.valid_max;
            def.u.sd.slider_min = row.slider_min;
            def.u.sd.slider_max = row.slider_max;
            def.u.sd.dephault = row.dephault;
            break;
        case Kind::Checkbox:
            def.uu.id = index;
            def.param_type = PF_Param_CHECKBOX;
            def.u.bd.value = row.dephault;
            def.u.bd.dephault = static_cast<PF_Boolean>(row.dephault);
            def.u.bd.u.nameptr = "";
            break;
        case Kind::Popup:
            def.uu.id = index;
            def.param_type = PF_Param_POPUP;
            def.u.pd.value = row.dephault;
            def.u.pd.num_choices = row.num_choices;
            def.u.pd.dephault = static_cast<A_short>(row.dephault);
            // Points into the table's literal, which outlives the local record.
            def.u.pd.u.namesptr = row.choices.data();
            break;
        case Kind::InputLayer:
            break;
    }
}

}  // namespace

PF_Err params_setup(PF_InData *in_data, PF_OutData *out_data) {
    PF_ParamDef def;
    // Starts at 1 because the input layer at 0 is the host's own.
    for (A_long index = 1; index < kParamCount; ++index) {
        fill(def, index, kTable[index]);
        // The -1 asks the host to append, so call order decides position.
        if (const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def)) return err;
    }
    out_data->num_params = kParamCount;
    return PF_Err_NONE;
}

}  // namespace splintra::params
