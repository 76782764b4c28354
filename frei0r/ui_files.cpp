// Writes the video editors' descriptions of the filter from the parameter
// table, so they cannot drift from what splintra.so declares: Kdenlive's
// effect file and Shotcut's filter folder (meta.qml, ui.qml).
//   splintra_frei0r_ui KDENLIVE_XML SHOTCUT_FOLDER
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "frei0r/param_map.h"

namespace splintra::frei0r {
namespace {

using params::Kind;
using params::Row;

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
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

std::string quoted(const std::string &s) {
    std::string out(1, '\'');
    out += s;
    out += '\'';
    return out;
}

std::string span(const Row &row) { return std::to_string(row.valid_max - row.valid_min); }

// The heading that starts at frei0r index i, if any: a group's title, or
// "Other" for controls appended to the table outside every group.
std::string_view group_starting_at(std::size_t i) {
    const Param &p = param_list()[i];
    if (p.row() == nullptr) return "Frame time";
    const Kind before = params::kTable[static_cast<std::size_t>(p.table_index - 1)].kind;
    if (before == Kind::GroupStart) return params::kTable[static_cast<std::size_t>(p.table_index - 1)].name;
    return before == Kind::GroupEnd ? "Other" : "";
}

// Rates a Kdenlive project can have, as the filter reads them exactly.
constexpr const char *kRates[][2] = {{"24000/1001", "23.976"}, {"24", "24"}, {"25", "25"},
                                     {"30000/1001", "29.97"},  {"30", "30"}, {"50", "50"},
                                     {"60000/1001", "59.94"},  {"60", "60"}};

// Kdenlive shows a slider as factor x the filter's value + offset, so the
// valid range appears as the effect's own numbers.
std::string kdenlive_xml() {
    std::string out = "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n"
                      "<effect LC_NUMERIC=\"C\" tag=\"frei0r.splintra\" id=\"frei0r.splintra\">\n"
                      "    <name>Splintra</name>\n"
                      "    <description>" + xml_escaped("Block corruption & glitch effect") + "</description>\n"
                      "    <author>The Splintra developers</author>\n";
    const auto &list = param_list();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Param &p = list[i];
        if (const auto group = group_starting_at(i); !group.empty()) out += "    <!-- " + xml_escaped(group) + " -->\n";
        const std::string name = xml_escaped(p.name);
        const Row *row = p.row();
        if (row == nullptr) {
            std::string values, labels;
            for (const auto &[value, label] : kRates) {
                values += std::string(values.empty() ? "" : ";") + value;
                labels += std::string(labels.empty() ? "" : ",") + label + " fps";
            }
            out += "    <parameter type=\"list\" name=\"" + name + "\" default=\"25\" paramlist=\"" + values +
                   "\">\n        <paramlistdisplay>" + labels + "</paramlistdisplay>\n"
                   "        <name>Project frame rate</name>\n"
                   "        <comment>Set it to the project's frame rate so frame-seeded corruption matches "
                   "'splintra render --fps'</comment>\n    </parameter>\n";
            continue;
        }
        if (row->kind == Kind::Slider) {
            out += "    <parameter type=\"animated\" name=\"" + name + "\" default=\"" +
                   number(slider_to_unit(*row, row->dephault)) + "\" min=\"" + std::to_string(row->valid_min) +
                   "\" max=\"" + std::to_string(row->valid_max) + "\" factor=\"" + span(*row) + "\"" +
                   (row->valid_min != 0 ? " offset=\"" + std::to_string(row->valid_min) + "\"" : "") +
                   " decimals=\"0\">\n";
        } else if (row->kind == Kind::Checkbox) {
            out += "    <parameter type=\"bool\" name=\"" + name + "\" default=\"" + std::to_string(row->dephault) + "\">\n";
        } else {
            std::string values, labels;
            for (A_long v = 1; v <= row->num_choices; ++v) {
                if (v > 1) values += ';', labels += ',';
                values += popup_text(*row, v);
                labels += popup_text(*row, v);
            }
            out += "    <parameter type=\"list\" name=\"" + name + "\" default=\"" +
                   xml_escaped(popup_text(*row, row->dephault)) + "\" paramlist=\"" + xml_escaped(values) +
                   "\">\n        <paramlistdisplay>" + xml_escaped(labels) + "</paramlistdisplay>\n";
        }
        out += "        <name>" + name + "</name>\n        <comment>" + xml_escaped(p.explanation) +
               "</comment>\n    </parameter>\n";
    }
    return out + "</effect>\n";
}

std::string shotcut_meta() {
    return "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\n"
           "Metadata {\n"
           "    type: Metadata.Filter\n"
           "    name: qsTr(\"Splintra\")\n"
           "    keywords: qsTr('block corruption glitch pixelate mosaic noise', 'search keywords for the Splintra "
           "video filter') + ' splintra'\n"
           "    mlt_service: \"frei0r.splintra\"\n"
           "    qml: \"ui.qml\"\n"
           "}\n";
}

// One row of the grid per control: label, editor, undo. Property names are
// the frei0r indices, which MLT takes as well as the names.
std::string shotcut_ui() {
    std::string controls, set_controls, defaults;
    const auto &list = param_list();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Param &p = list[i];
        const Row *row = p.row();
        if (row == nullptr) continue;  // the frame time follows the project, set below
        const std::string key = quoted(std::to_string(i)), id = "control" + std::to_string(i);
        if (const auto group = group_starting_at(i); !group.empty())
            controls += "        Label {\n            text: qsTr('" + std::string(group) +
                        "')\n            font.bold: true\n            Layout.columnSpan: 3\n        }\n";
        controls += "        Label {\n            text: qsTr('" + p.name +
                    "')\n            Layout.alignment: Qt.AlignRight\n        }\n";
        if (row->kind == Kind::Slider) {
            const std::string min = std::to_string(row->valid_min), dephault = std::to_string(row->dephault);
            controls += "        Shotcut.SliderSpinner {\n            id: " + id + "\n            minimumValue: " + min +
                        "\n            maximumValue: " + std::to_string(row->valid_max) +
                        "\n            decimals: 0\n            stepSize: 1\n            onValueChanged: filter.set(" +
                        key + ", (value - " + min + ") / " + span(*row) + ")\n        }\n"
                        "        Shotcut.UndoButton {\n            onClicked: " + id + ".value = " + dephault +
                        "\n        }\n";
            set_controls += "        " + id + ".value = Math.round(" + min + " + filter.getDouble(" + key + ") * " +
                            span(*row) + ");\n";
            defaults += "            filter.set(" + key + ", " + number(slider_to_unit(*row, row->dephault)) + ");\n";
        } else if (row->kind == Kind::Checkbox) {
            const std::string on = row->dephault ? "true" : "false";
            controls += "        CheckBox {\n            id: " + id + "\n            onClicked: filter.set(" + key +
                        ", checked ? 1 : 0)\n        }\n"
                        "        Shotcut.UndoButton {\n            onClicked: {\n                " + id +
                        ".checked = " + on + ";\n                filter.set(" + key + ", " +
                        std::to_string(row->dephault) + ");\n            }\n        }\n";
            set_controls += "        " + id + ".checked = filter.getDouble(" + key + ") >= 0.5;\n";
            defaults += "            filter.set(" + key + ", " + std::to_string(row->dephault) + ");\n";
        } else {
            std::string model;
            for (A_long v = 1; v <= row->num_choices; ++v) {
                if (v > 1) model += ", ";
                model += quoted(popup_text(*row, v));
            }
            const std::string dephault = quoted(popup_text(*row, row->dephault));
            controls += "        Shotcut.ComboBox {\n            id: " + id + "\n            model: [" + model +
                        "]\n            onActivated: filter.set(" + key + ", currentText)\n        }\n"
                        "        Shotcut.UndoButton {\n            onClicked: {\n                " + id +
                        ".currentIndex = " + std::to_string(row->dephault - 1) + ";\n                filter.set(" +
                        key + ", " + dephault + ");\n            }\n        }\n";
            set_controls += "        " + id + ".currentIndex = Math.max(0, " + id + ".find(filter.get(" + key + ")));\n";
            defaults += "            filter.set(" + key + ", " + dephault + ");\n";
        }
    }
    return "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Layouts 1.12\n"
           "import Shotcut.Controls 1.0 as Shotcut\n\n"
           "Item {\n    width: 400\n    height: grid.implicitHeight + 16\n\n"
           "    function setControls() {\n" + set_controls + "    }\n\n"
           "    Component.onCompleted: {\n        if (filter.isNew) {\n" + defaults +
           "        }\n        // MLT gives the filter seconds; the project's rate turns them into frames.\n"
           "        filter.set('" + std::to_string(kFrameTimeIndex) + "', String(profile.fps));\n"
           "        setControls();\n    }\n\n"
           "    GridLayout {\n        id: grid\n        columns: 3\n        anchors.fill: parent\n"
           "        anchors.margins: 8\n\n" + controls + "    }\n}\n";
}

bool write(const std::filesystem::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out.flush());
}

}  // namespace
}  // namespace splintra::frei0r

int main(int argc, char **argv) {
    using namespace splintra::frei0r;
    if (argc != 3) {
        std::fputs("usage: splintra_frei0r_ui KDENLIVE_XML SHOTCUT_FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path shotcut(argv[2]);
    std::error_code ec;
    std::filesystem::create_directories(shotcut, ec);
    if (!write(argv[1], kdenlive_xml()) || !write(shotcut / "meta.qml", shotcut_meta()) ||
        !write(shotcut / "ui.qml", shotcut_ui())) {
        std::fputs("splintra_frei0r_ui: cannot write the files\n", stderr);
        return 1;
    }
    return 0;
}
