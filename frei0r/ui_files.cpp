// Writes the video editors' descriptions of the filter from the parameter
// table, so they cannot drift from what splintra.so declares: Kdenlive's
// effect file and Shotcut's filter folder (meta.qml, ui.qml). Each preset
// comes as its file (for its name) and the MLT properties
// 'splintra frei0r-args --host melt' wrote for it, offered in Shotcut's
// preset row.
//   splintra_frei0r_ui KDENLIVE_XML SHOTCUT_FOLDER [PRESET MELT_PROPERTIES]...
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "frei0r/param_map.h"

namespace splintra::frei0r {
namespace {

using params::Kind;
using params::Row;

// One pass over the input, so the '&' of an entity just written is not escaped again. Apostrophes
// stay as they are, which is why the attributes built from this text stand in double quotes.
std::string xml_escaped(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// The shortest text that reads back as exactly the filter's number.
std::string number(double v) {
    // 32 characters hold the shortest form of any double. to_chars writes no terminator, so the
    // string's end comes from the returned pointer, and it uses no locale, so the point stays a
    // point.
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

// A QML string literal in single quotes; s goes in as it stands.
std::string quoted(const std::string &s) {
    std::string out(1, '\'');
    out += s;
    out += '\'';
    return out;
}

// How many whole steps the filter's 0 to 1 covers: a range of 1 to 101 gives "100". Kdenlive
// multiplies by it, and the QML divides by it on the way to the filter and multiplies on the way
// back.
std::string span(const Row &row) { return std::to_string(row.valid_max - row.valid_min); }

// The heading that starts at frei0r index i, if any: a group's title, or
// "Other" for controls appended to the table outside every group.
std::string_view group_starting_at(std::size_t i) {
    // i counts in the parameter list, but headings are found in the table, where the group marks
    // still stand between the controls.
    const Param &p = param_list()[i];
    if (p.row() == nullptr) return "Frame time";
    // Looks at the row just above the control, so a control may not be the first row of the table.
    // When that row is another control the result is empty and the heading above still holds.
    const Kind before = params::kTable[static_cast<std::size_t>(p.table_index - 1)].kind;
    if (before == Kind::GroupStart) return params::kTable[static_cast<std::size_t>(p.table_index - 1)].name;
    return before == Kind::GroupEnd ? "Other" : "";
}

// Rates a Kdenlive project can have (MLT's profiles and the high rates of
// its custom ones), as the filter reads them exactly.
constexpr const char *kRates[][2] = {
    {"15", "15"},           {"24000/1001", "23.976"}, {"24", "24"},   {"25", "25"},
    {"30000/1001", "29.97"}, {"30", "30"},            {"48", "48"},   {"50", "50"},
    {"60000/1001", "59.94"}, {"60", "60"},            {"100", "100"}, {"120000/1001", "119.88"},
    {"120", "120"}};

// What the control does, then its values as the editor's widget shows them.
std::string editor_comment(const Row &row) {
    // Unlike the explanation in the parameter list, this leaves out the 0 to 1 scale and the
    // choices' numbers, since the editor's widgets show the effect's own values.
    std::string out(row.help);
    if (row.kind == Kind::Slider) {
        out += " " + std::to_string(row.valid_min) + " to " + std::to_string(row.valid_max);
        if (!row.unit.empty()) out.append(" ").append(row.unit);
        out += "; default " + std::to_string(row.dephault);
    } else if (row.kind == Kind::Checkbox) {
        out += row.dephault ? " Default on" : " Default off";
    } else {
        out += " Default " + popup_text(row, row.dephault);
    }
    return out + ".";
}

// Kdenlive shows a slider as factor x the filter's value + offset, so the
// valid range appears as the effect's own numbers.
std::string kdenlive_xml() {
    std::string out = "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n"
                      "<effect LC_NUMERIC=\"C\" tag=\"frei0r.splintra\" id=\"frei0r.splintra\">\n"
                      "    <name>Splintra</name>\n"
                      "    <description>" + xml_escaped("Block corruption & glitch effect") + "</description>\n"
                      "    <author>The Splintra developers</author>\n";
    // The list is walked in frei0r order, so the frame time appears between the controls just
    // where the filter declares it.
    const auto &list = param_list();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Param &p = list[i];
        if (const auto group = group_starting_at(i); !group.empty()) out += "    <!-- " + xml_escaped(group) + " -->\n";
        const std::string name = xml_escaped(p.name);
        const Row *row = p.row();
        if (row == nullptr) {
            // Values are joined by ';' and labels by ',', and an editor pairs them by position, so
            // both strings must grow together. The value keeps the exact fraction, such as
            // 30000/1001, which parse_frame_time() divides itself; the label shows 29.97 fps.
            std::string values, labels;
            for (const auto &[value, label] : kRates) {
                values += std::string(values.empty() ? "" : ";") + value;
                labels += std::string(labels.empty() ? "" : ",") + label + " fps";
            }
            // The default has to be one of the values in kRates. This branch closes its own
            // parameter element and moves on, because the shared ending below needs a table row.
            out += "    <parameter type=\"list\" name=\"" + name + "\" default=\"25\" paramlist=\"" + values +
                   "\">\n        <paramlistdisplay>" + labels + "</paramlistdisplay>\n"
                   "        <name>Project frame rate</name>\n"
                   "        <comment>Set it to the project's frame rate so frame-seeded corruption matches "
                   "'splintra render --fps'</comment>\n    </parameter>\n";
            continue;
        }
        if (row->kind == Kind::Slider) {
            // The default is in the filter's 0 to 1, while min and max are the effect's numbers.
            // For a range of 1 to 101 with default 26 this writes default 0.25, factor 100 and
            // offset 1, and 0.25 x 100 + 1 shows 26. The offset is left out when the range starts
            // at 0.
            out += "    <parameter type=\"animated\" name=\"" + name + "\" default=\"" +
                   number(slider_to_unit(*row, row->dephault)) + "\" min=\"" + std::to_string(row->valid_min) +
                   "\" max=\"" + std::to_string(row->valid_max) + "\" factor=\"" + span(*row) + "\"" +
                   (row->valid_min != 0 ? " offset=\"" + std::to_string(row->valid_min) + "\"" : "") +
                   " decimals=\"0\">\n";
        } else if (row->kind == Kind::Checkbox) {
            out += "    <parameter type=\"bool\" name=\"" + name + "\" default=\"" + std::to_string(row->dephault) + "\">\n";
        } else {
            // Kdenlive's values take no blanks: the choices' numbers, which the filter takes too.
            std::string values, labels;
            for (A_long v = 1; v <= row->num_choices; ++v) {
                // The comma operator puts both separators under the one condition, so neither list
                // starts with an empty entry.
                if (v > 1) values += ';', labels += ',';
                values += std::to_string(v);
                labels += popup_text(*row, v);
            }
            out += "    <parameter type=\"list\" name=\"" + name + "\" default=\"" + std::to_string(row->dephault) +
                   "\" paramlist=\"" + values + "\">\n        <paramlistdisplay>" + xml_escaped(labels) +
                   "</paramlistdisplay>\n";
        }
        // Each of the three branches above leaves its parameter element open; the name, the
        // comment and the closing tag are the same for all of them.
        out += "        <name>" + name + "</name>\n        <comment>" + xml_escaped(editor_comment(*row)) +
               "</comment>\n    </parameter>\n";
    }
    return out + "</effect>\n";
}

// A preset as Shotcut's preset row offers it: its name and the values it
// gives, by frei0r index, as MLT takes them (keys included).
struct Preset {
    // Taken from the first line of the preset file, and shown through qsTr() in the QML.
    std::string name;
    // Kept as text, because a value may be a string of keyframes rather than one number.
    // Parameters that are not in the map get their defaults, and the map's order keeps the written
    // file the same from run to run.
    std::map<std::size_t, std::string> values;
};

bool is_number(const std::string &text) {
    double v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The number must fill the whole text: "0.5" passes, while "0=0.5" stops at the '=' and counts
    // as text.
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

// Plain numbers go into the QML bare, so filter.set() receives a number; choices and keyframe
// strings are quoted.
std::string qml_value(const std::string &text) { return is_number(text) ? text : quoted(text); }

// The property name of a parameter in the QML: index 7 becomes the string '7'.
std::string key_of(std::size_t i) { return quoted(std::to_string(i)); }

// Ascending frei0r indices of the sliders. The metadata and the UI both use this list, so what
// Shotcut may animate and what enableControls() switches are the same controls.
std::vector<std::size_t> slider_indices() {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < param_list().size(); ++i)
        if (const Row *row = param_list()[i].row(); row && row->kind == Kind::Slider) out.push_back(i);
    return out;
}

// The sliders are keyframable: Shotcut animates them in the filter's own 0 to 1.
std::string shotcut_meta() {
    std::string parameters;
    // The separator goes before every entry but the first, so the QML array has no trailing comma.
    for (const std::size_t i : slider_indices())
        parameters += std::string(parameters.empty() ? "" : ",\n") + "            Parameter {\n                name: qsTr('" +
                      param_list()[i].name + "')\n                property: " + key_of(i) +
                      "\n                isCurve: true\n                minimum: 0\n                maximum: 1\n            }";
    return "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\n"
           "Metadata {\n"
           "    type: Metadata.Filter\n"
           "    name: qsTr(\"Splintra\")\n"
           "    keywords: qsTr('block corruption glitch pixelate mosaic noise', 'search keywords for the Splintra "
           "video filter') + ' splintra'\n"
           "    mlt_service: \"frei0r.splintra\"\n"
           "    qml: \"ui.qml\"\n"
           "    icon: 'icon.png'\n\n"
           "    keyframes {\n        parameters: [\n" + parameters + "\n        ]\n    }\n"
           "}\n";
}

// One row of the grid per control: label, editor, undo and, for sliders,
// the keyframes button. Property names are the frei0r indices, which MLT
// takes as well as the names.
std::string shotcut_ui(const std::vector<Preset> &presets) {
    // One pass over the parameters fills these strings, and the return below sets each into its
    // place: controls becomes the grid rows, set_controls the body of setControls(), which copies
    // the filter's values into the widgets, and defaults the body of setDefaults(). keyframable
    // and unit_defaults are parallel lists of the sliders, and all_keys names what a preset
    // stores.
    std::string controls, set_controls, defaults, keyframable, unit_defaults, all_keys;
    const auto &list = param_list();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Param &p = list[i];
        const Row *row = p.row();
        // Skipping it here keeps it out of all_keys and defaults as well, so neither a reset nor
        // the list of preset parameters touches the project's rate.
        if (row == nullptr) continue;  // the frame time follows the project, set below
        // A QML id cannot start with a digit, hence the word before the index.
        const std::string key = key_of(i), id = "control" + std::to_string(i);
        all_keys += (all_keys.empty() ? "" : ", ") + key;
        // The grid has four columns. A heading spans them all, and each control has to fill
        // exactly four cells or everything after it shifts.
        if (const auto group = group_starting_at(i); !group.empty())
            controls += "        Label {\n            text: qsTr('" + std::string(group) +
                        "')\n            font.bold: true\n            Layout.columnSpan: 4\n        }\n";
        controls += "        Label {\n            text: qsTr('" + p.name +
                    "')\n            Layout.alignment: Qt.AlignRight\n        }\n";
        if (row->kind == Kind::Slider) {
            const std::string min = std::to_string(row->valid_min), dephault = std::to_string(row->dephault);
            // The expression QML evaluates to turn the spinner's number into the filter's: "(value
            // - 1) / 100" for a range of 1 to 101. The blanks around the minus matter for a
            // negative minimum, since "- -5" subtracts while "--5" would not parse.
            const std::string unit = "(value - " + min + ") / " + span(*row), button = "keyframes" + std::to_string(i);
            keyframable += (keyframable.empty() ? "" : ", ") + key;
            // Entry n here belongs to entry n of keyframable; the same list serves as start,
            // middle and end values, so simple keyframes begin flat at the defaults.
            unit_defaults += (unit_defaults.empty() ? "" : ", ") + number(slider_to_unit(*row, row->dephault));
            // The spinner works in the effect's whole numbers and converts on each change. Its
            // undo button only assigns the value, because that fires onValueChanged, which then
            // updates the filter.
            controls += "        Shotcut.SliderSpinner {\n            id: " + id + "\n            minimumValue: " + min +
                        "\n            maximumValue: " + std::to_string(row->valid_max) +
                        "\n            decimals: 0\n            stepSize: 1\n            onValueChanged: updateFilter(" +
                        key + ", " + unit + ", " + button + ", getPosition())\n        }\n"
                        "        Shotcut.UndoButton {\n            onClicked: " + id + ".value = " + dephault +
                        "\n        }\n"
                        "        Shotcut.KeyframesButton {\n            id: " + button +
                        "\n            onToggled: {\n                enableControls(true);\n                toggleKeyframes(checked, " +
                        key + ", (" + id + ".value - " + min + ") / " + span(*row) + ");\n            }\n        }\n";
            // The way back from 0 to 1. Rounding is needed because the product can fall just
            // short: 0.29 x 100 is 28.999999999999996 in doubles. The keyframes button shows as
            // pressed only when there are keyframes and no simple fade in or out is active.
            set_controls += "        " + id + ".value = Math.round(" + min + " + filter.getDouble(" + key +
                            ", position) * " + span(*row) + ");\n        " + button +
                            ".checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(" + key +
                            ") > 0;\n";
            defaults += "        filter.set(" + key + ", " + number(slider_to_unit(*row, row->dephault)) + ");\n";
            // A slider's keyframes button is already its fourth cell, so the filler at the end of
            // the loop must not be added.
            continue;
        }
        if (row->kind == Kind::Checkbox) {
            const std::string on = row->dephault ? "true" : "false";
            // Undo sets both the box and the filter: onClicked answers to the user's click and not
            // to an assignment to checked, so the box alone would leave the filter as it was.
            controls += "        CheckBox {\n            id: " + id + "\n            onClicked: filter.set(" + key +
                        ", checked ? 1 : 0)\n        }\n"
                        "        Shotcut.UndoButton {\n            onClicked: {\n                " + id +
                        ".checked = " + on + ";\n                filter.set(" + key + ", " +
                        std::to_string(row->dephault) + ");\n            }\n        }\n";
            // The same threshold as checkbox_from(), so the box shows what the filter does with a
            // value such as 0.7.
            set_controls += "        " + id + ".checked = filter.getDouble(" + key + ") >= 0.5;\n";
            defaults += "        filter.set(" + key + ", " + std::to_string(row->dephault) + ");\n";
        } else {
            // Choices travel as their text here, since QML strings may hold blanks, unlike the
            // numbers written for Kdenlive.
            std::string model;
            for (A_long v = 1; v <= row->num_choices; ++v) {
                if (v > 1) model += ", ";
                model += quoted(popup_text(*row, v));
            }
            const std::string dephault = quoted(popup_text(*row, row->dephault));
            // As with the checkbox, undo has to write to the filter itself. Table choices count
            // from 1 and currentIndex from 0, so a default of 3 selects index 2.
            controls += "        Shotcut.ComboBox {\n            id: " + id + "\n            model: [" + model +
                        "]\n            onActivated: filter.set(" + key + ", currentText)\n        }\n"
                        "        Shotcut.UndoButton {\n            onClicked: {\n                " + id +
                        ".currentIndex = " + std::to_string(row->dephault - 1) + ";\n                filter.set(" +
                        key + ", " + dephault + ");\n            }\n        }\n";
            // find() gives -1 for a text that is not in the model, and Math.max then shows the
            // first choice.
            set_controls += "        " + id + ".currentIndex = Math.max(0, " + id + ".find(filter.get(" + key + ")));\n";
            defaults += "        filter.set(" + key + ", " + dephault + ");\n";
        }
        // Fills the fourth column; without it the next control's label would land there.
        controls += "        Item {\n            width: 1\n        }\n";  // no keyframes for a choice
    }
    std::string saved;
    for (const Preset &preset : presets) {
        // Every preset starts from the defaults, so values set for the one before it cannot leak
        // into the next.
        saved += "            setDefaults();\n";
        for (const auto &[i, value] : preset.values)
            saved += "            filter.set(" + key_of(i) + ", " + qml_value(value) + ");\n";
        // savePreset() stores the filter's values at that moment under the name, so it has to
        // follow the set() calls.
        saved += "            filter.savePreset(preset.parameters, qsTr('" + preset.name + "'));\n";
    }
    std::string enable;
    // Builds a chained assignment such as "control0.enabled = control3.enabled = ", which the
    // return below ends with "enabled;".
    for (const std::size_t i : slider_indices()) enable += "control" + std::to_string(i) + ".enabled = ";
    // Relies on the table having at least 35 controls, since only then does the list hold the
    // frame time at exactly this index.
    const std::string frame_time = key_of(static_cast<std::size_t>(kFrameTimeIndex));
    // On completion a new filter saves its presets with signals blocked, then returns to the
    // defaults and saves those without a name, so it starts plain. An existing filter skips this
    // and keeps its values. Both then take the project's rate before the widgets are filled.
    // setControls() raises blockUpdate while it writes, because each assigned slider value fires
    // onValueChanged and would otherwise be sent back to the filter. It runs again on every filter
    // change and every move of the play position, so animated sliders follow along.
    return "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Layouts 1.12\n"
           "import Shotcut.Controls 1.0 as Shotcut\n\n"
           "Shotcut.KeyframableFilter {\n    width: 400\n    height: grid.implicitHeight + 16\n"
           "    keyframableParameters: [" + keyframable + "]\n    startValues: [" + unit_defaults +
           "]\n    middleValues: [" + unit_defaults + "]\n    endValues: [" + unit_defaults + "]\n\n"
           "    function setDefaults() {\n" + defaults + "    }\n\n"
           "    // MLT gives the filter seconds; the project's rate turns them into frames.\n"
           "    function setFrameTime() {\n        filter.set(" + frame_time + ", String(profile.fps));\n    }\n\n"
           "    function enableControls(enabled) {\n        " + enable + "enabled;\n    }\n\n"
           "    function setControls() {\n        var position = getPosition();\n        blockUpdate = true;\n" +
           set_controls + "        blockUpdate = false;\n        enableControls(isSimpleKeyframesActive());\n    }\n\n"
           "    Component.onCompleted: {\n        if (filter.isNew) {\n            filter.blockSignals = true;\n" + saved +
           "            setDefaults();\n            filter.savePreset(preset.parameters);\n"
           "            filter.blockSignals = false;\n        }\n        setFrameTime();\n        setControls();\n    }\n\n"
           "    GridLayout {\n        id: grid\n        columns: 4\n        anchors.fill: parent\n"
           "        anchors.margins: 8\n\n"
           "        Label {\n            text: qsTr('Preset')\n            Layout.alignment: Qt.AlignRight\n        }\n"
           "        Shotcut.Preset {\n            id: preset\n            parameters: [" + all_keys +
           "]\n            Layout.columnSpan: 3\n            onBeforePresetLoaded: resetSimpleKeyframes()\n"
           "            onPresetSelected: {\n                setControls();\n                initializeSimpleKeyframes();\n"
           "            }\n        }\n" + controls + "    }\n\n"
           "    Connections {\n        target: filter\n        function onChanged() {\n            setControls();\n        }\n"
           "        function onPropertyChanged(name) {\n            setControls();\n        }\n    }\n\n"
           "    Connections {\n        target: producer\n        function onPositionChanged() {\n            setControls();\n"
           "        }\n    }\n\n"
           "    // A project whose rate changes while the filter is shown gets the new rate.\n"
           "    Connections {\n        target: profile\n        function onProfileChanged() {\n            setFrameTime();\n"
           "        }\n    }\n}\n";
}

// An empty file is no error: inserting nothing marks the text stream as failed, not the file
// stream, which is the one tested. A file that cannot be opened does fail the test.
std::string read_text(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return text.str();
}

// A preset's name is its first line's words before the colon ("# Burst: ...");
// its values are the MLT properties, one "Name=value" a line.
Preset read_preset(const std::filesystem::path &file, const std::filesystem::path &properties) {
    Preset preset;
    // Without a line break find() gives npos and the whole text counts as the first line.
    const std::string text = read_text(file), first = text.substr(0, text.find('\n'));
    const std::size_t colon = first.find(':');
    // The "# " at the front also guarantees that the colon is at 2 or later, so the length taken
    // below cannot wrap.
    if (!first.starts_with("# ") || colon == std::string::npos) throw std::runtime_error(file.string() + " has no name line");
    // In "# Burst: ..." the colon is at 7, so five characters from position 2 give "Burst".
    preset.name = first.substr(2, colon - 2);
    std::istringstream lines(read_text(properties));
    for (std::string line; std::getline(lines, line);) {
        // Only the first '=' splits the line; those inside a string of keyframes stay in the
        // value.
        const std::size_t eq = line.find('=');
        const std::string name = line.substr(0, eq);
        const auto &list = param_list();
        std::size_t i = 0;
        while (i < list.size() && list[i].name != name) ++i;
        // The name must match a parameter exactly. An unknown name, a line without '=' and an
        // empty line all stop the run, so a renamed control cannot silently drop out of a preset.
        if (i == list.size() || eq == std::string::npos) throw std::runtime_error(properties.string() + ": " + line);
        // The frame time is a known name but is not kept, because the UI sets it from the project.
        // A name given twice keeps its last value.
        if (list[i].row() != nullptr) preset.values[i] = line.substr(eq + 1);
    }
    return preset;
}

// Flushing before the test brings out errors that buffered output would hide until the stream is
// destroyed, such as a full disk. A failed open gives false too.
bool write(const std::filesystem::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace
}  // namespace splintra::frei0r

int main(int argc, char **argv) {
    using namespace splintra::frei0r;
    // The program name, two outputs and pairs of preset files always make an odd count: 3, 5, 7
    // and so on.
    if (argc < 3 || argc % 2 == 0) {
        std::fputs("usage: splintra_frei0r_ui KDENLIVE_XML SHOTCUT_FOLDER [PRESET MELT_PROPERTIES]...\n", stderr);
        return 2;
    }
    // All presets are read before anything is written, so a bad one ends the run with the old
    // output files untouched.
    std::vector<Preset> presets;
    try {
        for (int i = 3; i + 1 < argc; i += 2) presets.push_back(read_preset(argv[i], argv[i + 1]));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "splintra_frei0r_ui: %s\n", e.what());
        return 1;
    }
    const std::filesystem::path shotcut(argv[2]);
    std::error_code ec;
    // The error code is not looked at: an existing folder is fine, and one that could not be made
    // shows up when the writes into it fail.
    std::filesystem::create_directories(shotcut, ec);
    // Stops at the first file that fails; the ones written before it stay.
    if (!write(argv[1], kdenlive_xml()) || !write(shotcut / "meta.qml", shotcut_meta()) ||
        !write(shotcut / "ui.qml", shotcut_ui(presets))) {
        std::fputs("splintra_frei0r_ui: cannot write the files\n", stderr);
        return 1;
    }
    return 0;
}
