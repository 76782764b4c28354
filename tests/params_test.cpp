// Parameter set-up as the host receives it: every entry field by field against
// an independent copy of the published table, and refusals mid-way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/headless_host.h"
#include "render/snapshot.h"
#include "tests/test_support.h"

using splintra::host::HostServices;
using splintra::host::Library;

namespace {

enum Type { kGroup = PF_Param_GROUP_START, kEnd = PF_Param_GROUP_END, kSlider = PF_Param_SLIDER,
            kCheck = PF_Param_CHECKBOX, kPopup = PF_Param_POPUP };

// Fields that a type does not use stay 0 or null. A popup's default counts from 1, a checkbox's is
// 0 or 1. Rows stand in the order the plug-in adds them, and a control's id is its row counted
// from 1, while group starts and ends have id 0.
struct Expected {
    A_long id;
    Type type;
    const char *name;
    A_long valid_min, valid_max, slider_min, slider_max, dephault;
    const char *choices;
    A_short num_choices;
};

// Written out from the published control table, not from the plug-in's source.
const Expected kExpected[] = {
    {0, kGroup, "Corruption", 0, 0, 0, 0, 0, nullptr, 0},
    {2, kCheck, "Enable", 0, 0, 0, 0, 1, nullptr, 0},
    {3, kSlider, "Block Size", 2, 256, 2, 128, 16, nullptr, 0},
    {4, kSlider, "Corrupt Amount", 0, 100, 0, 100, 40, nullptr, 0},
    {5, kSlider, "Displacement X", 0, 1000, 0, 500, 80, nullptr, 0},
    {6, kSlider, "Displacement Y", 0, 1000, 0, 500, 0, nullptr, 0},
    {7, kSlider, "Block Jitter", 0, 100, 0, 100, 0, nullptr, 0},
    {8, kPopup, "Block Shape", 0, 0, 0, 0, 1, "Square|H-Strips|V-Columns|Mixed", 4},
    {9, kSlider, "Block Aspect", 1, 16, 1, 8, 3, nullptr, 0},
    {10, kSlider, "Pixelate Blocks", 0, 100, 0, 100, 0, nullptr, 0},
    {11, kSlider, "Edge Decay", 0, 100, 0, 100, 0, nullptr, 0},
    {12, kCheck, "Global Pixelate", 0, 0, 0, 0, 0, nullptr, 0},
    {13, kSlider, "Global Pix Size", 2, 128, 2, 64, 8, nullptr, 0},
    {14, kPopup, "Fill Pattern", 0, 0, 0, 0, 1, "Solid|Cross|Diamond|Checkerboard|Dot|Outline|Scatter", 7},
    {15, kSlider, "Fill Density", 0, 100, 0, 100, 70, nullptr, 0},
    {0, kEnd, "", 0, 0, 0, 0, 0, nullptr, 0},
    {0, kGroup, "Luma Gating", 0, 0, 0, 0, 0, nullptr, 0},
    {18, kSlider, "Threshold", 0, 100, 0, 100, 0, nullptr, 0},
    {19, kSlider, "Feather", 0, 100, 0, 100, 0, nullptr, 0},
    {20, kCheck, "Invert", 0, 0, 0, 0, 0, nullptr, 0},
    {0, kEnd, "", 0, 0, 0, 0, 0, nullptr, 0},
    {0, kGroup, "RGB Split", 0, 0, 0, 0, 0, nullptr, 0},
    {23, kCheck, "Enable", 0, 0, 0, 0, 0, nullptr, 0},
    {24, kSlider, "Red Offset X", -200, 200, -100, 100, 0, nullptr, 0},
    {25, kSlider, "Red Offset Y", -200, 200, -100, 100, 0, nullptr, 0},
    {26, kSlider, "Green Offset X", -200, 200, -100, 100, 0, nullptr, 0},
    {27, kSlider, "Green Offset Y", -200, 200, -100, 100, 0, nullptr, 0},
    {28, kSlider, "Blue Offset X", -200, 200, -100, 100, 0, nullptr, 0},
    {29, kSlider, "Blue Offset Y", -200, 200, -100, 100, 0, nullptr, 0},
    {0, kEnd, "", 0, 0, 0, 0, 0, nullptr, 0},
    {0, kGroup, "Noise", 0, 0, 0, 0, 0, nullptr, 0},
    {32, kCheck, "Enable", 0, 0, 0, 0, 0, nullptr, 0},
    {33, kSlider, "Luminance Noise", 0, 100, 0, 100, 50, nullptr, 0},
    {34, kSlider, "Chromatic Noise", 0, 100, 0, 100, 0, nullptr, 0},
    {0, kEnd, "", 0, 0, 0, 0, 0, nullptr, 0},
    {0, kGroup, "Temporal Freeze", 0, 0, 0, 0, 0, nullptr, 0},
    {37, kCheck, "Enable", 0, 0, 0, 0, 0, nullptr, 0},
    {38, kSlider, "Freeze Strength", 0, 100, 0, 100, 60, nullptr, 0},
    {39, kSlider, "Motion Threshold", 0, 100, 0, 100, 30, nullptr, 0},
    {40, kPopup, "Mode", 0, 0, 0, 0, 1, "Freeze Static|Freeze Moving", 2},
    {0, kEnd, "", 0, 0, 0, 0, 0, nullptr, 0},
    {0, kGroup, "Seed & Master", 0, 0, 0, 0, 0, nullptr, 0},
    {43, kPopup, "Seed Mode", 0, 0, 0, 0, 1, "Manual|Auto (frame)", 2},
    {44, kSlider, "Seed", 0, 9999, 0, 9999, 42, nullptr, 0},
    {45, kSlider, "Opacity", 0, 100, 0, 100, 100, nullptr, 0},
    {46, kPopup, "Output Mode", 0, 0, 0, 0, 1, "Normal|Show Mask|Corrupt Only", 3},
    {0, kEnd, "", 0, 0, 0, 0, 0, nullptr, 0},
    // Appended after the groups: every entry above keeps its index and id.
    {48, kPopup, "Block Selection", 0, 0, 0, 0, 1, "Classic|Even", 2},
};
static_assert(std::size(kExpected) == 48);

// The record as the plug-in must fill it: zero everywhere but the named fields.
PF_ParamDef expected_record(const Expected &e) {
    PF_ParamDef d;
    // The records are later compared byte for byte, so padding and the unused part of the union
    // have to be zero too.
    std::memset(&d, 0, sizeof d);
    d.uu.id = e.id;
    d.param_type = e.type;
    // Copying at most one byte less than the field leaves the final zero from the memset in place.
    std::strncpy(d.name, e.name, sizeof d.name - 1);
    switch (e.type) {
        case kSlider:
            d.u.sd = {};
            // The starting value and the default must agree, or a newly applied effect would
            // differ from a reset one.
            d.u.sd.value = d.u.sd.dephault = e.dephault;
            d.u.sd.valid_min = e.valid_min;
            d.u.sd.valid_max = e.valid_max;
            d.u.sd.slider_min = e.slider_min;
            d.u.sd.slider_max = e.slider_max;
            break;
        // The text pointers of checkboxes and popups stay null here; the test checks those texts
        // separately and clears them in its copy.
        case kCheck:
            d.u.bd.value = e.dephault;
            d.u.bd.dephault = static_cast<PF_Boolean>(e.dephault);
            break;
        case kPopup:
            d.u.pd.value = e.dephault;
            d.u.pd.dephault = static_cast<A_short>(e.dephault);
            d.u.pd.num_choices = e.num_choices;
            break;
        // Group starts and ends carry only an id, a type and a name.
        default:
            break;
    }
    return d;
}

// Each test gets a fresh fixture. The library is declared first and so destroyed last, which
// matters because the recorded entries hold text pointers supplied by the plug-in.
struct ParamsTest : ::testing::Test {
    Library library{SPLINTRA_PLUGIN_PATH};
    HostServices services;

    // The caller owns `out`, so a test can fill it beforehand and see what set-up changed.
    PF_Err setup(PF_OutData &out) {
        PF_InData in = services.in_data();
        return services.call(library.entry(), PF_Cmd_PARAMS_SETUP, &in, &out, nullptr, nullptr);
    }
};

}  // namespace

TEST_F(ParamsTest, EveryEntryMatchesThePublishedTable) {
    PF_OutData out{};
    ASSERT_EQ(setup(out), PF_Err_NONE);
    // One more than the 48 entries added: the count includes the input layer, which is parameter 0
    // and is not added by the plug-in.
    EXPECT_EQ(out.num_params, 49);
    ASSERT_EQ(services.added().size(), 48u);
    for (std::size_t i = 0; i < 48; ++i) {
        SCOPED_TRACE("index " + std::to_string(i + 1) + " " + kExpected[i].name);
        // A copy, because its pointers are cleared below while the recorded entry should stay as
        // received.
        PF_ParamDef got = services.added()[i];
        const Expected &e = kExpected[i];
        // Pointers are compared as texts, then cleared for the byte comparison.
        if (e.type == kCheck) {
            ASSERT_NE(got.u.bd.u.nameptr, nullptr);
            EXPECT_STREQ(got.u.bd.u.nameptr, "");
            got.u.bd.u.nameptr = nullptr;
        }
        if (e.type == kPopup) {
            ASSERT_NE(got.u.pd.u.namesptr, nullptr);
            EXPECT_STREQ(got.u.pd.u.namesptr, e.choices);
            got.u.pd.u.namesptr = nullptr;
        }
        // These single checks name the field that differs; the byte comparison after them catches
        // everything else but cannot say where.
        EXPECT_EQ(got.uu.id, e.id);
        EXPECT_EQ(got.param_type, e.type);
        EXPECT_STREQ(got.name, e.name);
        const PF_ParamDef want = expected_record(e);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "a field outside the table is set";
    }
}

TEST_F(ParamsTest, RefusedEntryStopsSetUpWithTheHostsCode) {
    // Positions count from 1. They cover the first group start (1), the first control (2), the
    // ends of three groups (16, 30 and 47) and the popup added after the groups (48).
    for (int n : {1, 2, 16, 30, 47, 48}) {
        // One services object serves all rounds, so what the previous round recorded has to go
        // first.
        services.clear_added();
        services.fail_add_param_at = n;
        // A different code for each position, such as 616 for entry 16, shows that the host's own
        // error is handed back and not a general one.
        services.add_param_error = 600 + n;
        PF_OutData out{};
        // An impossible count, so any write to it shows. A refused set-up must not announce a
        // number of parameters.
        out.num_params = -7;
        EXPECT_EQ(setup(out), 600 + n) << n;
        // Exactly n calls means that nothing more was added after the refusal.
        EXPECT_EQ(services.add_param_calls(), n);
        EXPECT_EQ(out.num_params, -7) << n;
    }
}

TEST(ParamsThroughHost, ControlsAndGroupsAsTheHostListsThem) {
    auto fx = splintra::testing::load_effect();
    const auto &params = fx->params();
    // The host's list includes the input layer at index 0, so here an entry's position is its
    // parameter index.
    ASSERT_EQ(params.size(), 49u);
    int controls = 0, groups = 0;
    bool open = false;
    for (const auto &p : params) {
        controls += p.is_control();
        if (p.type == PF_Param_GROUP_START) {
            // Groups are flat: each must be closed before the next opens, and a single flag is
            // enough to follow them.
            EXPECT_FALSE(open) << "group " << p.name << " opened inside another";
            open = true;
            ++groups;
        }
        if (p.type == PF_Param_GROUP_END) {
            EXPECT_TRUE(open);
            open = false;
        }
        if (p.is_control()) {
            // Only controls are held to this, since group starts and ends all have id 0.
            EXPECT_EQ(p.id, p.index) << p.name;
        }
    }
    EXPECT_FALSE(open);
    // 48 entries less 6 group starts and 6 group ends; the input layer does not count as a
    // control.
    EXPECT_EQ(controls, 36);
    EXPECT_EQ(groups, 6);
    EXPECT_EQ(params[47].type, PF_Param_GROUP_END);
    EXPECT_EQ(params.back().name, "Block Selection");
    EXPECT_EQ(params.back().group, "");
    // Popups arrive 1-based, in choice order.
    fx->set("Block Shape", "Mixed");
    // The lower-case text still finds "Scatter", choice 7. Further down a popup also takes its
    // number as text, and a group name before the slash picks out one control.
    fx->set("Fill Pattern", "scatter");
    fx->set("Temporal Freeze/Mode", "Freeze Moving");
    fx->set("Seed Mode", "Auto (frame)");
    fx->set("Output Mode", "3");
    fx->set("Block Selection", "Even");
    EXPECT_EQ(fx->value("Block Shape"), 4);
    EXPECT_EQ(fx->value("Fill Pattern"), 7);
    // The short name finds only the freeze control, so names are matched whole: "Seed Mode" and
    // "Output Mode" do not count as "Mode".
    EXPECT_EQ(fx->value("Mode"), 2);
    EXPECT_EQ(fx->value("Seed Mode"), 2);
    EXPECT_EQ(fx->value("Output Mode"), 3);
    EXPECT_EQ(fx->value("Block Selection"), 2);
}

TEST(ParamsThroughHost, HostRejectsBadNamesAndValues) {
    auto fx = splintra::testing::load_effect();
    // The bare name "Enable" fails because it is ambiguous; with its group in front it is
    // accepted, and "Noise/Enable" fails only because of its value.
    const char *bad[][2] = {
        {"Enable", "on"},           // four groups have one
        {"Blok Size", "8"},         // unknown
        {"Block Size", "300"},      // outside 2 to 256
        {"Block Size", "8.5"},      // not whole
        {"Noise/Enable", "maybe"},  // not a checkbox word
        {"Output Mode", "4"},       // no such choice
        {"Block Selection", "3"},   // only "Classic" and "Even"
    };
    for (const auto &b : bad) EXPECT_THROW(fx->set(b[0], b[1]), splintra::host::HostError) << b[0];
    // EXPECT_THROW cannot look at the message, so the call is made again and caught. If nothing
    // were thrown this block would pass silently, but the loop above has already checked that. The
    // message should offer the nearest real name.
    try {
        fx->set("Blok Size", "8");
    } catch (const splintra::host::HostError &e) {
        EXPECT_NE(std::string(e.what()).find("\"Block Size\""), std::string::npos) << e.what();
    }
    try {
        fx->set("Block Size", "300");
    } catch (const splintra::host::HostError &e) {
        EXPECT_NE(std::string(e.what()).find("2 to 256"), std::string::npos) << e.what();
    }
    // Still the default, after 300 and 8.5 were both refused: a rejected value must not be stored,
    // not even clamped or rounded.
    EXPECT_EQ(fx->value("Block Size"), 16);
}
