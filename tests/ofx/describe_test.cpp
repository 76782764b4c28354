// The bundle as an OpenFX host finds and describes it: its properties, its
// clips, and every control of the parameter table with its type, limits,
// default, hint and group.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "params/param_table.h"
#include "tests/ofx/test_host.h"

namespace {

using splintra::params::Kind;
using splintra::params::kTable;
namespace ofxtest = splintra::ofxtest;

// The tests look the effect up by this identifier, so it has to match the one the bundle reports
// exactly.
constexpr char kId[] = "net.splintra.Splintra";

// Finding the plug-ins is done once for the whole suite, and the tests share the result. They only
// read it, so their order does not matter.
class OfxDescribe : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host_ = new ofxtest::Host;
        plugins_ = new ofxtest::Plugins(*host_);
    }
    static void TearDownTestSuite() {
        // The plug-in list was built on the host, so it has to go first.
        delete plugins_;
        delete host_;
    }
    // The result is null when the bundle was not found, so each test asserts on it before going
    // further.
    static OFX::Host::ImageEffect::ImageEffectPlugin *plugin() { return plugins_->find(kId); }
    static ofxtest::Host *host_;
    static ofxtest::Plugins *plugins_;
};
ofxtest::Host *OfxDescribe::host_ = nullptr;
ofxtest::Plugins *OfxDescribe::plugins_ = nullptr;

// Collects the values in their stored order, so comparing the result with a vector checks the
// count and the order as well as the contents.
std::vector<std::string> strings(const OFX::Host::Property::Set &props, const char *name) {
    std::vector<std::string> out;
    for (int i = 0; i < props.getDimension(name); ++i) out.push_back(props.getStringProperty(name, i));
    return out;
}

TEST_F(OfxDescribe, TheEffect) {
    ASSERT_NE(plugin(), nullptr) << "no " << kId << " on OFX_PLUGIN_PATH";
    EXPECT_EQ(plugin()->getVersionMajor(), 7);
    EXPECT_EQ(plugin()->getVersionMinor(), 1);
    const OFX::Host::Property::Set &props = plugin()->getDescriptor().getProps();
    EXPECT_EQ(props.getStringProperty(kOfxPropLabel), "Splintra");
    EXPECT_EQ(props.getStringProperty(kOfxImageEffectPluginPropGrouping), "Distort");
    EXPECT_EQ(props.getStringProperty(kOfxPropPluginDescription), "Block corruption & glitch effect");
    // Order counts in this comparison: swapping the two contexts, or adding a third, would fail.
    EXPECT_EQ(strings(props, kOfxImageEffectPropSupportedContexts),
              (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
    EXPECT_EQ(strings(props, kOfxImageEffectPropSupportedPixelDepths),
              (std::vector<std::string>{kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat}));
    EXPECT_EQ(props.getIntProperty(kOfxImageEffectPropSupportsTiles), 0);
    EXPECT_EQ(props.getIntProperty(kOfxImageEffectPropSupportsMultiResolution), 0);
    EXPECT_EQ(props.getIntProperty(kOfxImageEffectPropTemporalClipAccess), 0);
}

TEST_F(OfxDescribe, ClipsAndControlsInEachContext) {
    ASSERT_NE(plugin(), nullptr);
    // Both contexts are held to the same expectations, and the trace names the one that failed.
    for (const char *context : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}) {
        SCOPED_TRACE(context);
        OFX::Host::ImageEffect::Descriptor *d = plugin()->getContext(context);
        ASSERT_NE(d, nullptr);

        const auto &clips = d->getClipsByOrder();
        // An assertion, not an expectation, since the next lines index both clips.
        ASSERT_EQ(clips.size(), 2u);
        EXPECT_EQ(clips[0]->getName(), kOfxImageEffectSimpleSourceClipName);
        EXPECT_EQ(clips[1]->getName(), kOfxImageEffectOutputClipName);
        for (const auto *clip : clips)
            EXPECT_EQ(strings(clip->getProps(), kOfxImageEffectPropSupportedComponents),
                      std::vector<std::string>{kOfxImageComponentRGBA});

        // The parameters in table order: each group, then its controls.
        auto param = d->getParamList().begin();
        std::string group;
        // Row 0 has no counterpart among the parameters, so the walk starts at row 1. The iterator
        // and the row index advance separately because some rows define no parameter.
        for (int i = 1; i < static_cast<int>(kTable.size()); ++i) {
            const auto &row = kTable[i];
            SCOPED_TRACE(std::string(row.name));
            // The end of a group exists only in the table. It must be handled before the iterator
            // is read, or each later row would be compared with the wrong parameter.
            if (row.kind == Kind::GroupEnd) {
                group.clear();
                continue;
            }
            // Guards the dereference below when the plug-in defines fewer parameters than the
            // table has rows for.
            ASSERT_NE(param, d->getParamList().end());
            const OFX::Host::Param::Descriptor &p = **param++;
            EXPECT_EQ(p.getLabel(), row.name);
            if (row.kind == Kind::GroupStart) {
                EXPECT_EQ(p.getType(), kOfxParamTypeGroup);
                EXPECT_EQ(p.getParentName(), "");
                // Children refer to their group by its name, not its label, so the name is kept
                // for the rows that follow. The group rows leave the loop here and skip the checks
                // on hint and animation.
                group = p.getName();
                continue;
            }
            const OFX::Host::Property::Set &props = p.getProperties();
            EXPECT_EQ(p.getParentName(), group);
            EXPECT_EQ(p.getHint(), row.help);
            EXPECT_EQ(props.getIntProperty(kOfxParamPropAnimates), 1);
            switch (row.kind) {
            case Kind::Slider:
                EXPECT_EQ(p.getType(), kOfxParamTypeInteger);
                // A slider has two ranges: the valid limits bound the value, the slider limits
                // only what the control shows.
                EXPECT_EQ(props.getIntProperty(kOfxParamPropDefault), row.dephault);
                EXPECT_EQ(props.getIntProperty(kOfxParamPropMin), row.valid_min);
                EXPECT_EQ(props.getIntProperty(kOfxParamPropMax), row.valid_max);
                EXPECT_EQ(props.getIntProperty(kOfxParamPropDisplayMin), row.slider_min);
                EXPECT_EQ(props.getIntProperty(kOfxParamPropDisplayMax), row.slider_max);
                break;
            case Kind::Checkbox:
                EXPECT_EQ(p.getType(), kOfxParamTypeBoolean);
                EXPECT_EQ(props.getIntProperty(kOfxParamPropDefault), row.dephault);
                break;
            default: {
                EXPECT_EQ(p.getType(), kOfxParamTypeChoice);
                // The table counts choices from 1 and OpenFX from 0, so a table default of 1 is
                // expected as option 0.
                EXPECT_EQ(props.getIntProperty(kOfxParamPropDefault), row.dephault - 1);
                std::string joined;
                // The table keeps all options in one string with bars between them, so A and B are
                // joined to A|B before comparing.
                for (const std::string &c : strings(props, kOfxParamPropChoiceOption))
                    joined += (joined.empty() ? "" : "|") + c;
                EXPECT_EQ(joined, row.choices);
            }
            }
        }
        // Together with the check inside the loop this proves a one-to-one match: nothing may be
        // left over after the last row.
        EXPECT_EQ(param, d->getParamList().end());
    }
}

TEST_F(OfxDescribe, ParameterNamesAreUniqueAndStable) {
    ASSERT_NE(plugin(), nullptr);
    OFX::Host::ImageEffect::Descriptor *d = plugin()->getContext(kOfxImageEffectContextFilter);
    ASSERT_NE(d, nullptr);
    // Saved projects find controls by these names, so a few are pinned.
    const auto &params = d->getParams();
    for (const char *name : {"corruption_enable", "rgb_split_enable", "noise_enable", "temporal_freeze_enable",
                             "luma_gating_threshold", "temporal_freeze_mode", "block_size", "seed_mode",
                             "block_selection", "group_seed_master"})
        EXPECT_EQ(params.count(name), 1u) << name;
    // The map holds one entry per name and the list one per parameter, so a name used twice would
    // make the sizes differ.
    EXPECT_EQ(params.size(), d->getParamList().size());
}

}  // namespace
