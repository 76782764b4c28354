// The editors' descriptions of the filter, held against what splintra.so
// declares and against the parameter table: every parameter by its frei0r
// name or index, ranges and factors that land on the control's values, and
// defaults that a filter instance turns into the table's defaults.
#include <gtest/gtest.h>

#include <map>

#include "cli_support.h"
#include "frei0r/instance.h"
#include "frei0r_support.h"

namespace splintra::testing {
namespace {

using params::Kind;

// The value an instance takes from what an editor stores for parameter i.
A_long value_from(int i, const std::string &stored) {
    auto instance = frei0r::Instance::make(4, 4, 1);
    if (frei0r::param_list()[static_cast<std::size_t>(i)].type == frei0r::Type::String) {
        const char *text = stored.c_str();
        instance->set(i, &text);
    } else {
        const double v = std::stod(stored);
        instance->set(i, &v);
    }
    return instance->value(i);
}

TEST(Frei0rUi, KdenliveNamesEveryParameterWithItsRangeAndDefault) {
    const std::string xml = read_file(SPLINTRA_KDENLIVE_XML);
    ASSERT_FALSE(xml.empty());
    EXPECT_NE(xml.find("tag=\"frei0r.splintra\""), std::string::npos);
    std::vector<std::map<std::string, std::string>> found;
    for (std::size_t at = 0; at != std::string::npos;)
        if (const std::string tag = between(xml, "<parameter ", ">", at); at != std::string::npos) found.push_back(attributes(tag));

    Frei0rLibrary lib;
    f0r_plugin_info_t info{};
    lib.plugin_info(&info);
    ASSERT_EQ(static_cast<int>(found.size()), info.num_params);
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t p{};
        lib.param_info(&p, i);
        auto &a = found[static_cast<std::size_t>(i)];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(unescaped(a["name"]), p.name);
        const params::Row *row = frei0r::param_list()[static_cast<std::size_t>(i)].row();
        if (row == nullptr) {
            // The project rates offered for the frame time all read as frame rates.
            EXPECT_EQ(a["type"], "list");
            for (const std::string &rate : split(a["paramlist"], ';')) EXPECT_TRUE(frei0r::parse_frame_time(rate)) << rate;
            continue;
        }
        if (row->kind == Kind::Slider) {
            EXPECT_EQ(p.type, F0R_PARAM_DOUBLE);
            // Kdenlive shows factor x value + offset: the ends must show the valid range.
            const double factor = std::stod(a["factor"]), offset = a.contains("offset") ? std::stod(a["offset"]) : 0;
            EXPECT_EQ(std::stod(a["min"]), row->valid_min);
            EXPECT_EQ(std::stod(a["max"]), row->valid_max);
            EXPECT_EQ(0 * factor + offset, row->valid_min);
            EXPECT_EQ(1 * factor + offset, row->valid_max);
            EXPECT_EQ(value_from(i, a["default"]), row->dephault);
        } else if (row->kind == Kind::Checkbox) {
            EXPECT_EQ(p.type, F0R_PARAM_BOOL);
            EXPECT_EQ(a["type"], "bool");
            EXPECT_EQ(value_from(i, a["default"]), row->dephault);
        } else {
            EXPECT_EQ(p.type, F0R_PARAM_STRING);
            EXPECT_EQ(a["type"], "list");
            const auto choices = split(unescaped(a["paramlist"]), ';');
            ASSERT_EQ(static_cast<int>(choices.size()), row->num_choices);
            for (std::size_t c = 0; c < choices.size(); ++c) EXPECT_EQ(value_from(i, choices[c]), static_cast<A_long>(c + 1));
            EXPECT_EQ(value_from(i, unescaped(a["default"])), row->dephault);
        }
    }
    // Kdenlive has no parameter groups: the effect's groups stand as comments,
    // in order, and controls appended outside every group under "Other".
    std::string groups;
    for (std::size_t t = 1; t < params::kTable.size(); ++t) {
        if (params::kTable[t].kind == Kind::GroupStart) groups += "<!-- " + std::string(params::kTable[t].name) + " -->";
        if (params::kTable[t].kind == Kind::Popup || params::kTable[t].kind == Kind::Slider ||
            params::kTable[t].kind == Kind::Checkbox)
            if (params::kTable[t - 1].kind == Kind::GroupEnd) groups += "<!-- Other -->";
    }
    std::string comments;
    for (std::size_t at = 0; at != std::string::npos;)
        if (const std::string c = between(xml, "<!-- ", " -->", at); at != std::string::npos && c != "Frame time")
            comments += "<!-- " + unescaped(c) + " -->";
    EXPECT_EQ(comments, groups);
}

TEST(Frei0rUi, ShotcutSetsEveryControlOntoItsRangeAndNeverSlicesTheFilter) {
    const std::string meta = read_file(std::string(SPLINTRA_SHOTCUT_DIR) + "/meta.qml");
    const std::string ui = read_file(std::string(SPLINTRA_SHOTCUT_DIR) + "/ui.qml");
    EXPECT_NE(meta.find("mlt_service: \"frei0r.splintra\""), std::string::npos);
    EXPECT_NE(meta.find("qml: \"ui.qml\""), std::string::npos);
    // MLT's threads property would slice one instance's frame across threads.
    EXPECT_EQ(ui.find("'threads'"), std::string::npos);
    EXPECT_NE(ui.find("filter.set('" + std::to_string(frei0r::kFrameTimeIndex) + "', String(profile.fps))"),
              std::string::npos);

    const auto &list = frei0r::param_list();
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        const params::Row *row = list[static_cast<std::size_t>(i)].row();
        if (row == nullptr) continue;
        SCOPED_TRACE(list[static_cast<std::size_t>(i)].name);
        const std::string key = std::string(1, '\'').append(std::to_string(i)).append(1, '\'');
        // The default a new filter gets, as the instance reads it.
        std::size_t at = ui.find("if (filter.isNew)");
        std::string dephault = between(ui, "filter.set(" + key + ", ", ");", at);
        ASSERT_NE(at, std::string::npos);
        if (dephault.starts_with('\'')) dephault = dephault.substr(1, dephault.size() - 2);
        EXPECT_EQ(value_from(i, dephault), row->dephault);
        if (row->kind == Kind::Slider) {
            // The spinner spans the valid range and stores (value - min) / span.
            const std::size_t store = ui.find("onValueChanged: filter.set(" + key + ", (value - ");
            ASSERT_NE(store, std::string::npos);
            std::size_t from = ui.rfind("minimumValue: ", store);
            EXPECT_EQ(std::stol(between(ui, "minimumValue: ", "\n", from)), row->valid_min);
            EXPECT_EQ(std::stol(between(ui, "maximumValue: ", "\n", from)), row->valid_max);
            from = store;
            const long min = std::stol(between(ui, "(value - ", ")", from));
            const long span = std::stol(between(ui, "/ ", ")", from));
            for (const A_long v : {row->valid_min, row->valid_max, row->dephault})
                EXPECT_EQ(value_from(i, std::to_string(static_cast<double>(v - min) / static_cast<double>(span))), v);
        } else if (row->kind == Kind::Popup) {
            const std::size_t store = ui.find("onActivated: filter.set(" + key + ", currentText)");
            ASSERT_NE(store, std::string::npos);
            std::size_t from = ui.rfind("model: [", store);
            const auto choices = split(between(ui, "model: [", "]", from), ',');
            ASSERT_EQ(static_cast<int>(choices.size()), row->num_choices);
            for (std::size_t c = 0; c < choices.size(); ++c) {
                std::string text = choices[c];
                text = text.substr(text.find('\'') + 1, text.rfind('\'') - text.find('\'') - 1);
                EXPECT_EQ(value_from(i, text), static_cast<A_long>(c + 1));
            }
        } else {
            EXPECT_NE(ui.find("onClicked: filter.set(" + key + ", checked ? 1 : 0)"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace splintra::testing
