// The library's one door: EffectMain and its command dispatch.
#include "entry/identity.h"
#include "entry/raised_error.h"
#include "entry/suite_handler.h"
#include "params/param_table.h"
#include "render/render.h"
#include "sdk/effect_sdk.h"

namespace splintra {
namespace {

PF_Err about(const PF_InData *in_data, PF_OutData *out_data) {
    SuiteHandler suites(in_data->pica_basicP);
    suites.ansi().sprintf(out_data->return_msg, identity::kAboutText);
    return PF_Err_NONE;
}

PF_Err global_setup(PF_OutData *out_data) {
    out_data->my_version = identity::kVersion;
    out_data->out_flags = identity::kOutFlags;
    out_data->out_flags2 = identity::kOutFlags2;
    return PF_Err_NONE;
}

// Whether the host says the render's worlds hold float pixels. The source is
// taken to be of the output's depth, so worlds it calls different are refused.
PF_Err float_worlds(const SplintraFloatWorldSuite1 &suite, const PF_ParamDef *source, const PF_LayerDef *output,
                    RenderServices &r) {
    PF_Boolean source_float = 0, output_float = 0;
    if (const PF_Err err = suite.world_is_float(&source->u.ld, &source_float)) return err;
    if (const PF_Err err = suite.world_is_float(output, &output_float)) return err;
    if ((source_float != 0) != (output_float != 0)) return PF_Err_BAD_CALLBACK_PARAM;
    if (output_float != 0) r.depth = PixelDepth::Float;
    return PF_Err_NONE;
}

// How the host says the render's worlds lie. Both hold one kind of pixel, so
// worlds it calls different in depth or channel order are refused.
PF_Err world_layouts(const SplintraFloatWorldSuite2 &suite, const PF_ParamDef *source, const PF_LayerDef *output,
                     RenderServices &r) {
    SplintraWorldLayout in{}, out{};
    if (const PF_Err err = suite.world_layout(&source->u.ld, &in)) return err;
    if (const PF_Err err = suite.world_layout(output, &out)) return err;
    if (in.channel_bits != out.channel_bits || in.channel_order != out.channel_order) return PF_Err_BAD_CALLBACK_PARAM;
    switch (out.channel_bits) {
        case 0: break;
        case 8: r.depth = PixelDepth::Eight; break;
        case 16: r.depth = PixelDepth::Deep; break;
        case 32: r.depth = PixelDepth::Float; break;
        default: return PF_Err_BAD_CALLBACK_PARAM;
    }
    if (out.channel_order != kSplintraChannelsArgb && out.channel_order != kSplintraChannelsRgba)
        return PF_Err_BAD_CALLBACK_PARAM;
    r.order = out.channel_order == kSplintraChannelsRgba ? PixelOrder::Rgba : PixelOrder::Argb;
    r.source_rows_up = in.rows_up != 0;
    r.output_rows_up = out.rows_up != 0;
    return PF_Err_NONE;
}

// The bands of the frame go to the host's threads when it offers them.
PF_Err render_command(const PF_InData *in_data, PF_ParamDef *params[], PF_LayerDef *output) {
    SuiteHandler suites(in_data->pica_basicP);
    RenderServices r{.iterate = suites.iterate()};
    if (const SplintraFloatWorldSuite2 *suite = suites.world_layouts()) {
        if (const PF_Err err = world_layouts(*suite, params[0], output, r)) return err;
    } else if (const SplintraFloatWorldSuite1 *first = suites.float_worlds()) {
        if (const PF_Err err = float_worlds(*first, params[0], output, r)) return err;
    }
    return render(in_data, params, output, r);
}

PF_Err dispatch(PF_Cmd cmd, PF_InData *in_data, PF_OutData *out_data, PF_ParamDef *params[],
                PF_LayerDef *output) {
    switch (cmd) {
        case PF_Cmd_ABOUT:
            return about(in_data, out_data);
        case PF_Cmd_GLOBAL_SETUP:
            return global_setup(out_data);
        case PF_Cmd_PARAMS_SETUP:
            return params::params_setup(in_data, out_data);
        case PF_Cmd_RENDER:
            return render_command(in_data, params, output);
        default:
            return PF_Err_NONE;
    }
}

}  // namespace
}  // namespace splintra

extern "C" PF_Err EffectMain(PF_Cmd cmd, PF_InData *in_data, PF_OutData *out_data,
                             PF_ParamDef *params[], PF_LayerDef *output, void * /*extra*/) {
    try {
        return splintra::dispatch(cmd, in_data, out_data, params, output);
    } catch (const splintra::RaisedError &raised) {
        return raised.code;
    } catch (...) {
        // Nothing else is thrown today; an exception must never unwind into the host.
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}
