// The frei0r filter through its C functions: what it declares, how every
// control's value travels, what bad values do, and the frame time.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "frei0r/instance.h"
#include "frei0r_support.h"

namespace splintra::testing {
namespace {

using frei0r::param_list;
using params::Kind;
using params::kTable;

constexpr int32_t kW = 29, kH = 21;  // odd sizes: no pass gets whole cells or rows of 16

TEST(Frei0rInfo, AFilterOfTheControlsInTableOrderThenTheFrameTime) {
    Frei0rLibrary lib;
    f0r_plugin_info_t info{};
    lib.plugin_info(&info);
    EXPECT_STREQ(info.name, "Splintra");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_GE(info.num_params, 36);

    // Holds kTable indices of the rows that carry a value; rows of other kinds have no frei0r
    // parameter.
    std::vector<int> table_controls;
    for (int i = 0; i < static_cast<int>(kTable.size()); ++i)
        if (kTable[i].kind == Kind::Slider || kTable[i].kind == Kind::Checkbox || kTable[i].kind == Kind::Popup)
            table_controls.push_back(i);
    ASSERT_GE(table_controls.size(), 35u);
    // The first 35 controls, the frame time, then controls appended later.
    ASSERT_EQ(static_cast<std::size_t>(info.num_params), table_controls.size() + 1);
    // The -1 fills the frame time's slot, so that position i here matches frei0r parameter i, also
    // for the controls after it. The loop below skips that slot before it would index kTable.
    table_controls.insert(table_controls.begin() + frei0r::kFrameTimeIndex, -1);

    std::set<std::string> names, gst_names;
    for (int i = 0; i < info.num_params; ++i) {
        f0r_param_info_t p{};
        lib.param_info(&p, i);
        // These two are ASSERTs because the lines below build strings from the pointers, which
        // must not be null.
        ASSERT_NE(p.name, nullptr);
        ASSERT_NE(p.explanation, nullptr);
        EXPECT_TRUE(names.insert(p.name).second) << p.name;
        // Names that differ may still turn into the same GStreamer property, so uniqueness is
        // checked again after the conversion.
        EXPECT_TRUE(gst_names.insert(frei0r::gst_property(p.name)).second) << p.name;
        if (i == frei0r::kFrameTimeIndex) {
            EXPECT_STREQ(p.name, "Frame Time");
            EXPECT_EQ(p.type, F0R_PARAM_STRING);
            continue;
        }
        const params::Row &row = kTable[table_controls[static_cast<std::size_t>(i)]];
        // Only the end has to match, since a parameter name may put its group first. That is what
        // keeps the several Enable switches checked below apart.
        EXPECT_TRUE(std::string(p.name).ends_with(row.name)) << p.name;
        const int type = row.kind == Kind::Slider ? F0R_PARAM_DOUBLE
                         : row.kind == Kind::Checkbox ? F0R_PARAM_BOOL
                                                      : F0R_PARAM_STRING;
        EXPECT_EQ(p.type, type) << p.name;
        EXPECT_TRUE(std::string(p.explanation).starts_with(row.help))
            << p.explanation;
        if (row.kind == Kind::Slider) {
            // The explanation must state the slider's real range, since a host sees only a
            // fraction. For Block Size the text to find is "2 to 256".
            const std::string range = std::to_string(row.valid_min) + " to " + std::to_string(row.valid_max);
            EXPECT_NE(std::string(p.explanation).find(range), std::string::npos) << p.explanation;
        }
    }
    EXPECT_TRUE(names.contains("Corruption Enable"));
    EXPECT_TRUE(names.contains("RGB Split Enable"));
    EXPECT_TRUE(names.contains("Noise Enable"));
    EXPECT_TRUE(names.contains("Temporal Freeze Enable"));
}

// Each control at its minimum, maximum, default and a middle value, sent
// as a host sends it: the getter gives it back, the instance's record holds
// exactly that value, and the frame equals the headless render with it.
// Sizes come from the host unchecked: a frame of 2^31 bytes or more is
// refused before any arithmetic on it, one just under is taken.
TEST(Frei0rSizes, AFrameOfTwoGigabytesOrMoreMakesNoInstance) {
    // At four bytes a pixel, kMax / 4 pixels take 2147483644 bytes, just under 2^31, and one pixel
    // more takes exactly 2^31. 65536 x 65536 is 2^32 pixels, a product that wraps to 0 in 32 bits
    // and would look like an empty frame. The empty 0 x 0 frame itself is accepted.
    constexpr unsigned kMax = std::numeric_limits<int32_t>::max(), kAll = std::numeric_limits<unsigned>::max();
    const struct {
        unsigned width, height;
        bool made;
    } cases[] = {
        {1, kMax, false},         {kMax / 4 + 1, 1, false}, {kAll, kAll, false}, {65536, 65536, false},
        {1, kMax / 4 + 1, false}, {1, kMax / 4, true},      {8192, 8192, true},   {0, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(frei0r::Instance::make(c.width, c.height, 1) != nullptr, c.made);
    }
}

// A value is sent three ways: to the built library, to an Instance made directly, and to the
// headless effect. The direct instance is there because its stored number can be read with
// value(), while the library's functions give back only fractions and texts.
TEST(Frei0rParams, EveryControlAtItsEndsDefaultAndMiddle) {
    Frei0rLibrary lib;
    const auto frame = busy_rgba(kW, kH);
    // Seed Mode stays at its default here, and the other features are on, so that a control is
    // tried while those it works with are active.
    const auto base = every_feature(false);
    const auto &list = param_list();
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        const frei0r::Param &p = list[static_cast<std::size_t>(i)];
        if (p.row() == nullptr) continue;
        const params::Row &row = *p.row();
        // The middle uses integer division, so for a checkbox it is 0 again, and a default may
        // equal an end. Such repeats cost time but do no harm.
        for (const A_long v : {row.valid_min, row.valid_max, row.dephault, (row.valid_min + row.valid_max) / 2}) {
            SCOPED_TRACE(p.name + " = " + std::to_string(v));
            const auto fx = effect_with(base);
            fx->set(p.table_index, v);
            Frei0rFilter filter(lib, kW, kH);
            // The filter starts from the same base as fx, so after the single change below the two
            // should differ in nothing.
            filter.set_all(*effect_with(base));
            auto direct = frei0r::Instance::make(kW, kH, 1);
            // The value's place in its range as a fraction: Block Size 129 in 2 to 256 gives 127 /
            // 254 = 0.5.
            const double unit = static_cast<double>(v - row.valid_min) / (row.valid_max - row.valid_min);
            if (row.kind == Kind::Popup) {
                // The choice by its text for the filter, by its number for the direct instance.
                std::string_view rest = row.choices;
                // Choices are numbered from 1 and separated by '|', so choice v lies behind v - 1
                // separators. For v = 3 in "A|B|C" two steps leave "C"; with no separator after
                // it, the next find returns npos and substr takes the whole rest.
                for (A_long c = 1; c < v; ++c) rest = rest.substr(rest.find('|') + 1);
                const std::string text(rest.substr(0, rest.find('|')));
                filter.set_text(i, text.c_str());
                const std::string number = std::to_string(v);
                const char *number_ptr = number.c_str();
                // Sending the number as text to the direct instance covers the second accepted
                // spelling of a popup choice; the filter got the name.
                direct->set(i, &number_ptr);
                EXPECT_EQ(filter.text(i), text);
            } else {
                filter.set_number(i, unit);
                direct->set(i, &unit);
                EXPECT_DOUBLE_EQ(filter.number(i), unit);
            }
            EXPECT_EQ(direct->value(i), v);
            // Time 0 is frame 0 at whatever rate, so the frame time has no part in this
            // comparison.
            EXPECT_EQ(filter.update(0, frame), reference_render(*fx, frame, kW, kH, 0));
        }
    }
}

// Values no control takes: NaN keeps the value, numbers outside [0, 1]
// clamp, strings that name nothing keep the value; the instance renders on.
TEST(Frei0rParams, BadValuesClampOrKeepTheValue) {
    Frei0rLibrary lib;
    const auto &list = param_list();
    const auto index_of = [&](std::string_view name) {
        for (int i = 0; i < static_cast<int>(list.size()); ++i)
            if (list[static_cast<std::size_t>(i)].name == name) return i;
        // A misspelled name in the tables below stops the test here instead of trying another
        // parameter.
        throw std::runtime_error("no parameter " + std::string(name));
    };
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct NumberCase {
        const char *name;
        double before, sent;
        A_long expected;
    };
    // The value before is sent first, which tells keeping from clamping. Block Size at 0.5 is 2 +
    // 0.5 * 254 = 129, so NaN must leave 129, while -1 clamps to 2 and 2 clamps to 256. Infinities
    // and 1e300 must be clamped before conversion to an integer, which could not hold them. For
    // the checkbox Invert, 0.49 counts as off.
    const NumberCase numbers[] = {
        {"Block Size", 0.5, kNaN, 129},   {"Block Size", 0.5, -1, 2},       {"Block Size", 0.5, 2, 256},
        {"Block Size", 0.5, 1e300, 256},  {"Block Size", 0.5, -kInf, 2},    {"Red Offset X", 0.5, -1e300, -200},
        {"Seed", 0.5, 1 + 1e-9, 9999},    {"Noise Enable", 1, kNaN, 1},     {"Noise Enable", 1, -1, 0},
        {"Noise Enable", 0, 2, 1},        {"Noise Enable", 0, 1e300, 1},    {"Invert", 1, 0.49, 0},
    };
    for (const NumberCase &c : numbers) {
        SCOPED_TRACE(std::string(c.name) + " <- " + std::to_string(c.sent));
        auto instance = frei0r::Instance::make(kW, kH, 1);
        const int i = index_of(c.name);
        instance->set(i, &c.before);
        instance->set(i, &c.sent);
        EXPECT_EQ(instance->value(i), c.expected);
    }
    struct TextCase {
        const char *name, *before, *sent;
        A_long expected;
    };
    // Dot is choice 5, so 5 after a bad text means the value was kept. A choice is taken by name,
    // whatever its case and surrounding spaces, or by its whole number; "0", "8", "2.5" and "-1"
    // name no Fill Pattern.
    const TextCase texts[] = {
        {"Fill Pattern", "Dot", "", 5},        {"Fill Pattern", "Dot", "garbage", 5}, {"Fill Pattern", "Dot", "0", 5},
        {"Fill Pattern", "Dot", "8", 5},       {"Fill Pattern", "Dot", "2.5", 5},     {"Fill Pattern", "Dot", "-1", 5},
        {"Fill Pattern", "Dot", " scatter ", 7}, {"Fill Pattern", "Dot", "CROSS", 2},  {"Fill Pattern", "Dot", "3", 3},
        {"Seed Mode", "Manual", "auto (FRAME)", 2}, {"Output Mode", "2", "Corrupt Only", 3},
    };
    for (const TextCase &c : texts) {
        SCOPED_TRACE(std::string(c.name) + " <- \"" + c.sent + "\"");
        auto instance = frei0r::Instance::make(kW, kH, 1);
        const int i = index_of(c.name);
        instance->set(i, &c.before);
        instance->set(i, &c.sent);
        EXPECT_EQ(instance->value(i), c.expected);
    }

    // Through the library: garbage everywhere, null pointers and unknown
    // indices, then a frame that is still the effect's.
    Frei0rFilter filter(lib, kW, kH);
    filter.set_all(*effect_with(every_feature()));
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        if (list[static_cast<std::size_t>(i)].type == frei0r::Type::String) {
            // The list holds bad rates as well as bad choices, because the frame time is a string
            // parameter too and gets the same texts.
            for (const char *bad : {"", "garbage", "0", "-25", "1/0", "25 fps", "nan", "1e999"}) filter.set_text(i, bad);
            // Here both the instance and the value pointer are null; the call has to return
            // without touching either.
            lib.set_param(nullptr, nullptr, i);
            char *null_text = nullptr;
            filter.set_text(i, null_text);
        } else {
            filter.set_number(i, kNaN);
        }
    }
    // Just below the first index, just past the last one, and far beyond it.
    for (const int i : {-1, static_cast<int>(list.size()), 1 << 30}) {
        double v = 0.5;
        lib.set_param(nullptr, &v, i);
        filter.set_number(i, 0.5);
        EXPECT_EQ(filter.number(i), -1) << "index " << i << " must leave the value untouched";
    }
    // None of the bad texts may have replaced the frame time; the render below relies on 25 to
    // turn its time into a frame.
    EXPECT_EQ(filter.text(frei0r::kFrameTimeIndex), "25");
    const auto frame = busy_rgba(kW, kH);
    const auto fx = effect_with(every_feature());
    // At 25 frames a second, 0.04 * 3 seconds is frame 3. The automatic seed makes a wrong frame
    // number show up in the picture.
    EXPECT_EQ(filter.update(0.04 * 3, frame), reference_render(*fx, frame, kW, kH, 3));
}

// Frame n of a clip, at the time each host gives it, renders as frame n.
TEST(Frei0rTime, EverySpellingOfTheFrameTimeNamesTheFrame) {
    Frei0rLibrary lib;
    const auto frame = busy_rgba(kW, kH, 5);
    // The seed follows the frame number, so a time resolved to the wrong frame gives another
    // picture than the reference.
    const auto fx = effect_with({{"Seed Mode", "Auto (frame)"}});
    struct Case {
        const char *frame_time, *fps;
        double seconds_per_frame, time_unit;
    };
    // A rate with "ms" means that the host counts time in milliseconds, hence the unit of 1000;
    // without it, or with "s", time is in seconds. Case and spaces do not matter. Frame 97 at
    // 30000/1001 comes to about 3.23657 s, or 3236.57 ms.
    const Case cases[] = {
        {"25", "25", 1.0 / 25, 1},
        {"30000/1001", "30000/1001", 1001.0 / 30000, 1},
        {"29.97 s", "29.97", 1 / 29.97, 1},
        {"25 ms", "25", 1.0 / 25, 1000},
        {"30000/1001ms", "30000/1001", 1001.0 / 30000, 1000},
        {"  60000/1001  MS ", "60000/1001", 1001.0 / 60000, 1000},
        {"24", "24", 1.0 / 24, 1},
    };
    for (const Case &c : cases)
        for (const int64_t n : {0, 1, 2, 97, 4295, 100000, -3}) {
            SCOPED_TRACE(std::string(c.frame_time) + ", frame " + std::to_string(n));
            // A new filter for each frame has seen no updates, so falling back on the update count
            // would give frame 0 and fail for the other frames.
            Frei0rFilter filter(lib, kW, kH);
            filter.set_all(*fx, c.frame_time);
            const double time = static_cast<double>(n) * c.seconds_per_frame * c.time_unit;
            EXPECT_EQ(filter.update(time, frame), reference_render(*fx, frame, kW, kH, n, c.fps));
        }
}

// ffmpeg hands a huge negative time for a frame that lost its timestamp.
TEST(Frei0rTime, ATimeNamingNoFrameTakesTheCountOfUpdates) {
    Frei0rLibrary lib;
    const auto frame = busy_rgba(kW, kH, 9);
    const auto fx = effect_with({{"Seed Mode", "Auto (frame)"}});
    Frei0rFilter filter(lib, kW, kH);
    filter.set_all(*fx, "25 ms");
    // About -3.7e20, far outside the range of a 64-bit frame number, so it must be recognised
    // before any conversion to an integer.
    const double lost_pts = static_cast<double>(std::numeric_limits<int64_t>::min()) * 40;
    const struct {
        double time;
        // The count starts at 0 and includes updates whose time was good. Frame 50 comes from 2000
        // ms at 40 ms a frame, yet the lost time after it gives 2, its place in the list, and not
        // 51.
        int64_t frame;
    } updates[] = {
        {std::numeric_limits<double>::quiet_NaN(), 0}, {40 * 50, 50}, {lost_pts, 2},
        {std::numeric_limits<double>::infinity(), 3},  {1e300, 4},    {40 * 5, 5},
    };
    // One filter serves the whole list in order, because the count lives in the instance.
    for (const auto &u : updates) {
        SCOPED_TRACE("time " + std::to_string(u.time));
        EXPECT_EQ(filter.update(u.time, frame), reference_render(*fx, frame, kW, kH, u.frame));
    }
}

// The render reads the frame as it lies; a host handing one buffer as both
// the input and the output gets what two buffers get.
TEST(Frei0rFrames, OneBufferAsInputAndOutputRendersAsTwo) {
    const auto fx = effect_with(every_feature());
    auto instance = frei0r::Instance::make(kW, kH, 1);
    // This drives the Instance directly with the same values Frei0rFilter::set_all sends through
    // the library.
    set_all_params(*fx, "25", [&](int i, const void *value) { instance->set(i, value); });
    const auto in = busy_rgba(kW, kH, 5);
    const std::vector<uint8_t> expected = reference_render(*fx, in, kW, kH, 5);
    std::vector<uint8_t> two(in.size()), one = in;
    // 0.2 seconds at 25 frames a second is frame 5, the frame of the reference. Both updates give
    // this time, so the count of updates does not enter into it.
    instance->update(0.2, reinterpret_cast<const uint32_t *>(in.data()), reinterpret_cast<uint32_t *>(two.data()));
    EXPECT_EQ(two, expected);
    // one starts as a copy of the input and is overwritten by the result. If output were written
    // over pixels still to be read, this picture would differ from the one rendered into two
    // buffers.
    instance->update(0.2, reinterpret_cast<const uint32_t *>(one.data()), reinterpret_cast<uint32_t *>(one.data()));
    EXPECT_EQ(one, expected);
}

}  // namespace
}  // namespace splintra::testing
