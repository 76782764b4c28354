// The editors' descriptions of the filter, held against what splintra.so
// declares and against the parameter table: every parameter by its frei0r
// name or index, ranges and factors that land on the control's values, and
// defaults that a filter instance turns into the table's defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
        // Kdenlive's effect format takes no blanks in a list's values.
        EXPECT_EQ(a["paramlist"].find(' '), std::string::npos) << a["paramlist"];
        if (row == nullptr) {
            // The project rates offered for the frame time all read as frame rates, the high ones included.
            EXPECT_EQ(a["type"], "list");
            const auto rates = split(a["paramlist"], ';');
            for (const std::string &rate : rates) EXPECT_TRUE(frei0r::parse_frame_time(rate)) << rate;
            for (const char *rate : {"24000/1001", "24", "25", "30000/1001", "30", "48", "50", "60000/1001", "60", "100",
                                     "120000/1001", "120"})
                EXPECT_NE(std::find(rates.begin(), rates.end(), rate), rates.end()) << rate;
            continue;
        }
        // The tooltip speaks of the values the editor's widget shows, not of the filter's 0 to 1.
        std::size_t from = xml.find("name=\"" + a["name"] + "\"");
        const std::string comment = unescaped(between(xml, "<comment>", "</comment>", from));
        EXPECT_TRUE(comment.starts_with(row->help)) << comment;
        EXPECT_EQ(comment.find("0 to 1 across"), std::string::npos) << comment;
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
            // The values are the choices' numbers, shown by their names.
            const auto choices = split(unescaped(a["paramlist"]), ';');
            std::size_t at = xml.find("name=\"" + a["name"] + "\"");
            const auto shown = split(unescaped(between(xml, "<paramlistdisplay>", "</paramlistdisplay>", at)), ',');
            ASSERT_EQ(static_cast<int>(choices.size()), row->num_choices);
            ASSERT_EQ(shown.size(), choices.size());
            for (std::size_t c = 0; c < choices.size(); ++c) {
                EXPECT_EQ(value_from(i, choices[c]), static_cast<A_long>(c + 1));
                EXPECT_EQ(value_from(i, shown[c]), static_cast<A_long>(c + 1)) << shown[c];
            }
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
    // The frame time is written when the filter is shown and again when the project's rate changes.
    std::size_t rate_watch = ui.find("target: profile");
    EXPECT_NE(between(ui, "function onProfileChanged() {", "}", rate_watch).find("setFrameTime()"), std::string::npos);
    EXPECT_NE(meta.find("icon: 'icon.png'"), std::string::npos);
    EXPECT_TRUE(std::filesystem::file_size(std::string(SPLINTRA_SHOTCUT_DIR) + "/icon.png") > 0);

    const auto &list = frei0r::param_list();
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        const params::Row *row = list[static_cast<std::size_t>(i)].row();
        if (row == nullptr) continue;
        SCOPED_TRACE(list[static_cast<std::size_t>(i)].name);
        const std::string key = std::string(1, '\'').append(std::to_string(i)).append(1, '\'');
        // The default a new filter gets, as the instance reads it.
        std::size_t at = ui.find("function setDefaults() {");
        std::string dephault = between(ui, "filter.set(" + key + ", ", ");", at);
        ASSERT_NE(at, std::string::npos);
        if (dephault.starts_with('\'')) dephault = dephault.substr(1, dephault.size() - 2);
        EXPECT_EQ(value_from(i, dephault), row->dephault);
        if (row->kind == Kind::Slider) {
            // Keyframable: in meta.qml's keyframes in the filter's own 0 to 1, with a keyframes button.
            std::size_t in_meta = meta.find("property: " + key + "\n");
            ASSERT_NE(in_meta, std::string::npos);
            EXPECT_EQ(between(meta, "minimum: ", "\n", in_meta), "0");
            EXPECT_EQ(between(meta, "maximum: ", "\n", in_meta), "1");
            EXPECT_NE(ui.find("toggleKeyframes(checked, " + key + ", "), std::string::npos);
            // The spinner spans the valid range and stores (value - min) / span.
            const std::size_t store = ui.find("onValueChanged: updateFilter(" + key + ", (value - ");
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

// The preset row offers every preset of presets/ by its name, with the
// values 'splintra frei0r-args --host melt' gives MLT for it.
TEST(Frei0rUi, ShotcutOffersEveryPresetWithTheValuesFrei0rArgsWrites) {
    const std::string ui = read_file(std::string(SPLINTRA_SHOTCUT_DIR) + "/ui.qml");
    ScratchFolder scratch;
    std::size_t offered = 0;
    for (const auto &entry : std::filesystem::directory_iterator(SPLINTRA_PRESETS_DIR)) {
        const std::string text = read_file(entry.path().string());
        const std::string name = text.substr(2, text.find(':') - 2);
        SCOPED_TRACE(name);
        const std::size_t saved = ui.find("filter.savePreset(preset.parameters, qsTr('" + name + "'));");
        ASSERT_NE(saved, std::string::npos);
        ++offered;
        const std::size_t start = ui.rfind("setDefaults();", saved);
        std::map<std::string, std::string> stored;
        for (std::size_t at = start; at < saved;) {
            const std::string line = between(ui, "filter.set('", ");", at);
            if (at > saved || at == std::string::npos) break;
            std::string value = line.substr(line.find(", ") + 2);
            if (value.starts_with('\'')) value = value.substr(1, value.size() - 2);
            stored[line.substr(0, line.find('\''))] = value;
        }
        const CliRun run = run_cli(scratch, {"frei0r-args", "--host", "melt", "--preset", entry.path().string()});
        ASSERT_EQ(run.status, 0) << run.err;
        std::map<std::string, std::string> expected;
        for (const std::string &line : split(run.out.substr(0, run.out.size() - 1), '\n')) {
            const std::string property = line.substr(0, line.find('='));
            if (property == "Frame Time") continue;
            const auto &list = frei0r::param_list();
            const auto p = std::find_if(list.begin(), list.end(), [&](const frei0r::Param &q) { return q.name == property; });
            ASSERT_NE(p, list.end()) << property;
            expected[std::to_string(p - list.begin())] = line.substr(line.find('=') + 1);
        }
        EXPECT_EQ(stored, expected);
    }
    EXPECT_EQ(offered, 11u);
}

}  // namespace
}  // namespace splintra::testing
