// The effect's controls as frei0r parameters, derived from the parameter
// table: the controls in table order, except that the frame-time string
// always sits at kFrameTimeIndex, after the controls the filter was first
// published with, so that positional host arguments (ffmpeg) stay valid when
// the table grows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "params/param_table.h"

namespace splintra::frei0r {

// frei0r's parameter types, as in frei0r.h; repeated here so the command
// line can use the mapping without the frei0r header.
enum class Type : int { Bool = 0, Double = 1, String = 4 };

inline constexpr int kFrameTimeIndex = 35;

struct Param {
    int table_index;  // position in params[]; -1 for the frame time
    std::string name;  // unique, plain: "Corruption Enable", "Block Size"
    Type type;
    std::string explanation;
    const params::Row *row() const;  // null for the frame time
};

// Every frei0r parameter, by frei0r index.
const std::vector<Param> &param_list();

// The GStreamer property of a parameter: lowercased, every other character a '-'.
std::string gst_property(std::string_view name);

// Sliders: [0, 1] covers the whole valid range; the nearest whole value is
// taken, outside values clamp, NaN is refused.
double slider_to_unit(const params::Row &row, A_long value);
std::optional<A_long> slider_from_unit(const params::Row &row, double unit);

// Checkboxes: on from 0.5; NaN is refused.
std::optional<A_long> checkbox_from(double value);

// Popups are strings: a choice as the host core's control_value() reads
// it; the getter gives the choice's text.
std::string popup_text(const params::Row &row, A_long value);

// The frame-time string: the frame rate ("25", "29.97", "30000/1001"),
// optionally followed by the unit of the host's time, "s" (the default) or
// "ms" ("30000/1001 ms").
struct FrameTime {
    double frames_per_unit;  // frames per second, or per millisecond
};
inline constexpr std::string_view kDefaultFrameTime = "25";
std::optional<FrameTime> parse_frame_time(std::string_view text);

// The frame a host time stands for; none when the time is not finite or the
// frame does not fit in 32 bits.
std::optional<int32_t> frame_at(const FrameTime &ft, double time);

}  // namespace splintra::frei0r
