/*
 * Builds the frei0r parameter list from the table once, on the first call of param_list(), and
 * converts values between a host's form and the table's. Slider and checkbox values arrive as
 * doubles and leave as whole numbers; popup choices are cut out of one string divided by '|'.
 * Frame times take two steps: parse_frame_time() turns text into frames per unit of host time,
 * then frame_at() multiplies a time by that and rounds. Input that cannot be used gives an empty
 * optional, so the caller decides what to keep.
 */
#include "frei0r/param_map.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "host/text.h"

namespace splintra::frei0r {

using params::Kind;
using params::kTable;
using params::Row;
using host::lowered;
using host::trimmed;

namespace {

std::string choice_list(const Row &row) {
    std::string out;
    for (A_long v = 1; v <= row.num_choices; ++v) {
        // Three choices read "A, B or C": the last one is joined by "or", the one before it by a
        // comma.
        if (v > 1) out += v == row.num_choices ? " or " : ", ";
        out += popup_text(row, v);
    }
    return out;
}

// What the control does, then the range a host must know to send it.
std::string explain(int index) {
    // index is a row of kTable, not a frei0r index; the two differ as soon as a skipped row or the
    // frame time comes before.
    const Row &row = kTable[index];
    std::string out(row.help);
    switch (row.kind) {
        case Kind::Slider:
            out += " Whole number ";
            out += std::to_string(row.valid_min) + " to " + std::to_string(row.valid_max);
            if (!row.unit.empty()) out.append(" ").append(row.unit);
            out += ", given as 0 to 1 across that range; default ";
            out += std::to_string(row.dephault);
            break;
        case Kind::Checkbox:
            out += row.dephault ? " On or off; default on" : " On or off; default off";
            break;
        default:
            out += " ";
            out += choice_list(row);
            out += ", or its number 1 to ";
            out += std::to_string(row.num_choices);
            out += "; default ";
            out += popup_text(row, row.dephault);
    }
    return out + ".";
}

constexpr char kFrameTimeExplanation[] =
    "Frame rate and the unit of the host's time: 25, 29.97 or 30000/1001 for seconds (MLT, GStreamer); "
    "add ms where the host counts milliseconds (ffmpeg): 25 ms. A time that names no frame falls back "
    "to counting this instance's updates. Default 25.";

std::vector<Param> build_list() {
    std::vector<Param> controls;
    for (int i = 0; i < static_cast<int>(kTable.size()); ++i) {
        const Row &row = kTable[i];
        // Skipped rows take no frei0r index; table_index keeps the way back to the row.
        if (!row.is_control()) continue;
        const Type type = row.kind == Kind::Slider ? Type::Double
                          : row.kind == Kind::Checkbox ? Type::Bool
                                                       : Type::String;
        controls.push_back({i, std::string(row.host_name()), type, explain(i)});
    }
    const Param frame_time{-1, "Frame Time", Type::String, kFrameTimeExplanation};
    // With 40 controls, 0 to 34 keep their index and the old 35 becomes 36; with fewer than 35 the
    // frame time goes last.
    const auto split = controls.begin() + std::min<std::ptrdiff_t>(kFrameTimeIndex, std::ssize(controls));
    controls.insert(split, frame_time);
    return controls;
}

// A positive number in plain decimal ("25", "29.97"); from_chars reads no
// locale, so a host's LC_NUMERIC cannot turn the point into a comma.
std::optional<double> positive_decimal(std::string_view s) {
    // from_chars alone would also take "-5", "inf" and "nan"; this refuses ".5" too.
    if (s.empty() || !std::isdigit(static_cast<unsigned char>(s.front()))) return std::nullopt;
    double v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    // The whole text must be used up, so "25fps" and "1e3" fail.
    if (ec != std::errc() || ptr != s.data() + s.size() || !(v > 0) || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

const Row *Param::row() const { return table_index < 0 ? nullptr : &kTable[table_index]; }

const std::vector<Param> &param_list() {
    // f0r_get_param_info() hands out pointers into these strings, so the list must stay unchanged
    // once built.
    static const std::vector<Param> list = build_list();
    return list;
}

std::string gst_property(std::string_view name) {
    std::string out = lowered(name);
    for (char &c : out)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    return out;
}

double slider_to_unit(const Row &row, A_long value) {
    // Widened before subtracting so a large range cannot overflow. In a range of 1 to 101, 26
    // gives 0.25.
    return static_cast<double>(int64_t{value} - row.valid_min) / static_cast<double>(int64_t{row.valid_max} - row.valid_min);
}

std::optional<A_long> slider_from_unit(const Row &row, double unit) {
    // NaN would pass both limit checks below and reach the integer cast, which is undefined for
    // it.
    if (std::isnan(unit)) return std::nullopt;
    if (unit <= 0) return row.valid_min;
    if (unit >= 1) return row.valid_max;
    const double span = static_cast<double>(int64_t{row.valid_max} - row.valid_min);
    // Halves round up: across 0 to 10, 0.25 gives 2.5 and so 3.
    return static_cast<A_long>(row.valid_min + static_cast<int64_t>(std::floor(unit * span + 0.5)));
}

std::optional<A_long> checkbox_from(double value) {
    if (std::isnan(value)) return std::nullopt;
    return value >= 0.5 ? 1 : 0;
}

std::string popup_text(const Row &row, A_long value) {
    std::string_view rest = row.choices;
    // From "A|B|C", value 2 leaves "B|C". Past the last choice find() gives npos, npos + 1 wraps
    // to 0, and the last choice stays.
    for (A_long v = 1; v < value; ++v) rest = rest.substr(rest.find('|') + 1);
    return std::string(rest.substr(0, rest.find('|')));
}

std::optional<FrameTime> parse_frame_time(std::string_view text) {
    text = trimmed(text);
    double unit_seconds = 1;
    // "ms" is tested first because it ends in "s" as well.
    if (lowered(text).ends_with("ms")) {
        unit_seconds = 0.001;
        text.remove_suffix(2);
    } else if (lowered(text).ends_with("s")) {
        text.remove_suffix(1);
    }
    text = trimmed(text);
    std::optional<double> rate;
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        const auto num = positive_decimal(text.substr(0, slash)), den = positive_decimal(text.substr(slash + 1));
        if (num && den) rate = *num / *den;
    } else {
        rate = positive_decimal(text);
    }
    if (!rate || !std::isfinite(*rate)) return std::nullopt;
    return FrameTime{*rate * unit_seconds};
}

std::optional<int32_t> frame_at(const FrameTime &ft, double time) {
    const double frame = std::round(time * ft.frames_per_unit);
    // Checked before the cast, which is undefined for a double outside the range.
    if (!std::isfinite(frame) || frame < std::numeric_limits<int32_t>::min() ||
        frame > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(frame);
}

}  // namespace splintra::frei0r
