/*
 * Tells an OpenFX host what the effect is and which clips and parameters it has. describe sets the
 * properties of the effect as a whole; describe_in_context defines the source and output clips,
 * then turns the parameter table into groups and parameters in table order. Property writes go
 * through Props, which remembers the first status that is not OK, and each step hands such a
 * status back to its caller. Identifiers are derived from the table's names, so editing a name
 * there can change the identifier the host sees.
 */
#include "ofx/describe.h"

#include <cctype>
#include <string_view>

#include "entry/identity.h"
#include "params/param_table.h"

namespace splintra::ofxplugin {

using namespace ofx;
using params::Kind;
using params::kTable;

namespace {

constexpr int kRows = static_cast<int>(kTable.size());
// Lowercases letters and digits and turns each run of other characters into one underscore, with
// none at either end: "Edge (Width) %" gives edge_width. Names that differ only in case or
// punctuation come out the same, so the table's names must differ in more than that.
std::string snake(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}

// The second line of the about text says what the effect is.
std::string_view description() {
    // Without a line break find gives npos, and npos + 1 wraps to 0, so nothing is removed and the
    // whole text is returned.
    std::string_view about = identity::kAboutText;
    about.remove_prefix(about.find('\n') + 1);
    return about.substr(0, about.find('\n'));
}

// Stops at the first refusal; the host's word is what the action returns.
class Props {
public:
    Props(const OfxPropertySuiteV1 *suite, OfxPropertySetHandle set) : suite_(suite), set_(set) {}
    Props &str(const char *name, std::string_view value, int index = 0) {
        // The host takes a C string, but value may be a slice with no terminator, such as one
        // choice out of a row's list; the copy adds it and lives until the call returns.
        const std::string text(value);
        return check(suite_->propSetString(set_, name, index, text.c_str()));
    }
    Props &num(const char *name, int value, int index = 0) { return check(suite_->propSetInt(set_, name, index, value)); }
    OfxStatus status() const { return status_; }

private:
    // Keeps the first failure and ignores later ones. The chain itself goes on, so properties
    // after a refused one are still offered to the host.
    Props &check(OfxStatus s) {
        if (status_ == kOfxStatOK && s != kOfxStatOK) status_ = s;
        return *this;
    }
    const OfxPropertySuiteV1 *suite_;
    OfxPropertySetHandle set_;
    OfxStatus status_ = kOfxStatOK;
};

// Source and output share these terms: RGBA only, whole images rather than tiles, and no frames
// from other times.
OfxStatus define_clip(const Suites &s, OfxImageEffectHandle effect, const char *name) {
    OfxPropertySetHandle props = nullptr;
    if (OfxStatus st = s.effect->clipDefine(effect, name, &props); st != kOfxStatOK) return st;
    return Props(s.property, props)
        .str(kOfxImageEffectPropSupportedComponents, kOfxImageComponentRGBA)
        .num(kOfxImageEffectPropSupportsTiles, 0)
        .num(kOfxImageEffectPropTemporalClipAccess, 0)
        .status();
}

// Defines one value parameter from row i. Any kind but slider and checkbox is treated as a choice,
// so the caller has to keep the input layer and group rows out. An empty parent leaves the
// parameter at the top level.
OfxStatus define_param(const Suites &s, OfxParamSetHandle set, int i, const std::string &parent) {
    const params::Row &row = kTable[i];
    const char *type = row.kind == Kind::Slider     ? kOfxParamTypeInteger
                       : row.kind == Kind::Checkbox ? kOfxParamTypeBoolean
                                                    : kOfxParamTypeChoice;
    const std::string name = param_name(i);
    OfxPropertySetHandle props = nullptr;
    if (OfxStatus st = s.param->paramDefine(set, type, name.c_str(), &props); st != kOfxStatOK) return st;
    Props p(s.property, props);
    p.str(kOfxPropLabel, row.name).str(kOfxParamPropScriptName, name).num(kOfxParamPropAnimates, 1);
    if (!parent.empty()) p.str(kOfxParamPropParent, parent);
    p.str(kOfxParamPropHint, row.help);
    switch (row.kind) {
    case Kind::Slider:
        p.num(kOfxParamPropDefault, row.dephault)
            .num(kOfxParamPropMin, row.valid_min)
            .num(kOfxParamPropMax, row.valid_max)
            .num(kOfxParamPropDisplayMin, row.slider_min)
            .num(kOfxParamPropDisplayMax, row.slider_max);
        break;
    case Kind::Checkbox:
        p.num(kOfxParamPropDefault, row.dephault);
        break;
    default: {
        // The effect counts choices from 1, OpenFX from 0.
        std::string_view choices = row.choices;
        // Each turn cuts the text before the next bar and drops it with the bar: "A|B|C" gives A
        // at 0, B at 1, then C at 2, where no bar is found and the rest is used up. num_choices
        // has to equal the number of pieces; a larger one would add empty options.
        for (int c = 0; c < row.num_choices; ++c) {
            const std::size_t bar = choices.find('|');
            p.str(kOfxParamPropChoiceOption, choices.substr(0, bar), c);
            choices.remove_prefix(bar == std::string_view::npos ? choices.size() : bar + 1);
        }
        // Shifted to OpenFX's count as well: a table default of 3 selects option 2.
        p.num(kOfxParamPropDefault, row.dephault - 1);
    }
    }
    return p.status();
}

}  // namespace

// Built from host_name(), not from the name field that serves as the label. The index must lie
// within the table.
std::string param_name(int index) { return snake(kTable[index].host_name()); }

// The prefix keeps a group apart from a parameter of the same name, since both are defined in one
// parameter set: a group Color becomes group_color beside a parameter color.
std::string group_name(int index) { return "group_" + snake(kTable[index].name); }

OfxStatus describe(const Suites &s, OfxImageEffectHandle effect) {
    OfxPropertySetHandle props = nullptr;
    if (OfxStatus st = s.effect->getPropertySet(effect, &props); st != kOfxStatOK) return st;
    return Props(s.property, props)
        .str(kOfxPropLabel, identity::kName)
        .str(kOfxImageEffectPluginPropGrouping, identity::kCategory)
        .str(kOfxPropPluginDescription, description())
        .str(kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextFilter, 0)
        .str(kOfxImageEffectPropSupportedContexts, kOfxImageEffectContextGeneral, 1)
        .str(kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthByte, 0)
        .str(kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthShort, 1)
        .str(kOfxImageEffectPropSupportedPixelDepths, kOfxBitDepthFloat, 2)
        .num(kOfxImageEffectPropSupportsTiles, 0)
        .num(kOfxImageEffectPropSupportsMultiResolution, 0)
        .num(kOfxImageEffectPropTemporalClipAccess, 0)
        .num(kOfxImageEffectPropSupportsMultipleClipDepths, 0)
        .num(kOfxImageEffectPropSupportsMultipleClipPARs, 0)
        // Each instance renders through its own host core, so instances may
        // render at once; one instance renders one frame at a time.
        .str(kOfxImageEffectPluginRenderThreadSafety, kOfxImageEffectRenderInstanceSafe)
        .num(kOfxImageEffectPluginPropHostFrameThreading, 0)
        .status();
}

// Defines the same clips and parameters whichever context is being described. A refusal ends it at
// once, leaving what was defined before it in place.
OfxStatus describe_in_context(const Suites &s, OfxImageEffectHandle effect) {
    if (OfxStatus st = define_clip(s, effect, kOfxImageEffectSimpleSourceClipName); st != kOfxStatOK) return st;
    if (OfxStatus st = define_clip(s, effect, kOfxImageEffectOutputClipName); st != kOfxStatOK) return st;
    OfxParamSetHandle set = nullptr;
    if (OfxStatus st = s.effect->getParamSet(effect, &set); st != kOfxStatOK) return st;
    std::string parent;
    // Row 0 is the input layer, which OpenFX receives as the source clip defined above, so
    // parameters start at row 1.
    for (int i = 1; i < kRows; ++i) {
        const params::Row &row = kTable[i];
        // Only one open group is tracked, so groups cannot nest: an end row sends the rows after
        // it back to the top level.
        if (row.kind == Kind::GroupEnd) {
            parent.clear();
        } else if (row.kind == Kind::GroupStart) {
            // Set before the group is defined and kept for the rows that follow, so their parent
            // property names a group the host already knows.
            parent = group_name(i);
            OfxPropertySetHandle props = nullptr;
            if (OfxStatus st = s.param->paramDefine(set, kOfxParamTypeGroup, parent.c_str(), &props);
                st != kOfxStatOK)
                return st;
            if (OfxStatus st = Props(s.property, props).str(kOfxPropLabel, row.name).num(kOfxParamPropGroupOpen, 1).status();
                st != kOfxStatOK)
                return st;
        } else if (OfxStatus st = define_param(s, set, i, parent); st != kOfxStatOK) {
            return st;
        }
    }
    return kOfxStatOK;
}

}  // namespace splintra::ofxplugin
