#include "cli/frei0r_args.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "cli/errors.h"
#include "cli/settings.h"
#include "frei0r/param_map.h"

namespace splintra::cli {

namespace {

using frei0r::Param;
using frei0r::param_list;
using params::Kind;

// The shortest plain decimal that lies within a quarter step of the value,
// so a host that keeps it in single precision still lands on the value.
std::string unit_text(const params::Row &row, A_long value) {
    const double exact = frei0r::slider_to_unit(row, value);
    const double span = static_cast<double>(int64_t{row.valid_max} - row.valid_min);
    char text[64];
    for (int places = 0;; ++places) {
        const auto end = std::to_chars(text, text + sizeof text, exact, std::chars_format::fixed, places).ptr;
        double back = 0;
        std::from_chars(text, end, back);
        if (std::abs(back - exact) * span <= 0.25 || places == 17) return std::string(text, end);
    }
}

std::string rate_text(const FrameRate &rate) {
    return rate.time_step == 1 ? std::to_string(rate.time_scale)
                               : std::to_string(rate.time_scale) + "/" + std::to_string(rate.time_step);
}

// How each host spells a value. ffmpeg and GStreamer get popups as numbers,
// which need no quoting inside their own argument syntax.
enum class Host { Ffmpeg, Melt, Gst };

std::string value_text(const Param &p, A_long v, Host host) {
    const params::Row &row = *p.row();
    switch (row.kind) {
        case Kind::Slider:
            return unit_text(row, v);
        case Kind::Checkbox:
            if (host == Host::Ffmpeg) return v ? "y" : "n";
            return host == Host::Melt ? (v ? "1" : "0") : (v ? "true" : "false");
        default:
            return host == Host::Melt ? frei0r::popup_text(row, v) : std::to_string(v);
    }
}

double read_back(const std::string &text) {
    double v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// Whether MLT's straight line between two keys' texts gives, on every frame
// between them, the value the command line's line gives there.
bool mlt_line_agrees(const params::Row &row, const ControlKeys &c, std::size_t k) {
    const Key &a = c.keys[k], &b = c.keys[k + 1];
    const double ua = read_back(unit_text(row, a.value)), ub = read_back(unit_text(row, b.value));
    for (int64_t f = a.frame + 1; f < b.frame; ++f) {
        const double progress = static_cast<double>(f - a.frame) / static_cast<double>(b.frame - a.frame);
        if (frei0r::slider_from_unit(row, ua + (ub - ua) * progress) != value_at(c.keys, false, f)) return false;
    }
    return true;
}

// MLT's animation of a control's keys: "frame=value" for a straight line
// from a key to the next, "frame|=value" for a value held until the next.
// Where MLT's line would round a frame otherwise than the command line's,
// that stretch is written as one held key per frame, so every frame renders
// the same in both.
std::string mlt_keys(const Param &p, const ControlKeys &c) {
    std::string out;
    const auto add = [&](int64_t frame, A_long v, bool held) {
        if (!out.empty()) out += ';';
        out.append(std::to_string(frame)).append(held ? "|=" : "=").append(value_text(p, v, Host::Melt));
    };
    for (std::size_t k = 0; k < c.keys.size(); ++k) {
        const bool last = k + 1 == c.keys.size();
        if (c.hold || last || mlt_line_agrees(*p.row(), c, k)) {
            add(c.keys[k].frame, c.keys[k].value, c.hold);
            continue;
        }
        for (int64_t f = c.keys[k].frame; f < c.keys[k + 1].frame; ++f) add(f, value_at(c.keys, false, f), true);
    }
    return out;
}

std::vector<std::string> changed(const host::Effect &fx, const FrameRate &rate, Host host,
                                 const std::vector<ControlKeys> &keyed = {}) {
    const auto name = [&](const Param &p) { return host == Host::Gst ? frei0r::gst_property(p.name) : p.name; };
    std::vector<std::string> out;
    for (const Param &p : param_list()) {
        const auto keys = std::find_if(keyed.begin(), keyed.end(), [&](const ControlKeys &c) {
            return c.index == p.table_index && c.keys.size() > 1;
        });
        if (p.row() == nullptr) {
            out.push_back(name(p) + "=" + rate_text(rate));
        } else if (keys != keyed.end()) {
            out.push_back(name(p) + "=" + mlt_keys(p, *keys));
        } else if (const A_long v = fx.value(p.table_index); v != p.row()->dephault) {
            out.push_back(name(p) + "=" + value_text(p, v, host));
        }
    }
    return out;
}

}  // namespace

std::string ffmpeg_filter_params(const host::Effect &fx, const FrameRate &rate) {
    std::string out;
    const auto &list = param_list();
    // Controls after the frame time are written only when they are not at
    // their defaults, so the string stays short for today's hosts.
    std::size_t last = frei0r::kFrameTimeIndex;
    for (std::size_t i = last + 1; i < list.size(); ++i)
        if (fx.value(list[i].table_index) != list[i].row()->dephault) last = i;
    for (std::size_t i = 0; i <= last; ++i) {
        if (i > 0) out += '|';
        const Param &p = list[i];
        out += p.row() == nullptr ? rate_text(rate) + "ms" : value_text(p, fx.value(p.table_index), Host::Ffmpeg);
    }
    return out;
}

std::vector<std::string> melt_properties(const host::Effect &fx, const FrameRate &rate) {
    return changed(fx, rate, Host::Melt);
}

std::vector<std::string> gst_properties(const host::Effect &fx, const FrameRate &rate) {
    return changed(fx, rate, Host::Gst);
}

std::vector<std::string> melt_properties(const host::Effect &fx, const FrameRate &rate,
                                         const std::vector<ControlKeys> &keyed) {
    return changed(fx, rate, Host::Melt, keyed);
}

std::string frei0r_args_text(const host::Effect &fx, const Options &o) {
    const std::vector<ControlKeys> keyed = resolve_settings(fx, o.settings);
    const FrameRate rate = o.rate.value_or(FrameRate{});
    const auto lines = [](const std::vector<std::string> &properties) {
        std::string out;
        for (const std::string &p : properties) out += p + "\n";
        return out;
    };
    if (o.frei0r_host == "melt") return lines(melt_properties(fx, rate, keyed));
    // ffmpeg's and GStreamer's arguments hold one value per parameter; keys would be lost.
    for (const ControlKeys &c : keyed)
        if (c.keys.size() > 1)
            throw UsageError("frei0r-args: \"" + fx.unambiguous_name(c.index) +
                             "\" changes over frames, but ffmpeg and GStreamer take one value per parameter; "
                             "--host melt writes MLT's keys");
    const std::string ffmpeg = "frei0r=filter_name=splintra:filter_params=" + ffmpeg_filter_params(fx, rate);
    if (o.frei0r_host == "ffmpeg") return ffmpeg + "\n";
    if (o.frei0r_host == "gst") return lines(gst_properties(fx, rate));
    std::string out = "ffmpeg: -vf \"" + ffmpeg + "\"\n";
    out += "melt:   -filter frei0r.splintra";
    for (const std::string &p : melt_properties(fx, rate)) out += " \"" + p + "\"";
    out += "\ngst:    frei0r-filter-splintra";
    for (const std::string &p : gst_properties(fx, rate)) out += " " + p;
    return out + "\n";
}

const char kFrei0rArgsHelp[] = R"help(Usage: splintra frei0r-args [--set NAME=VALUE ...] [--preset P] [--fps RATE]
                           [--host ffmpeg|melt|gst]

Prints the arguments that give the frei0r filter splintra.so the same control
values in each host: ffmpeg's filter_params string, melt's filter properties
and gst-launch-1.0's element properties. The frames then render exactly as
'splintra render --frame N --fps RATE' renders frame N.

  -s, --set NAME=VALUE  a control value, as 'splintra render' takes it; keys
                        ("0@0,80@12") only with --host melt
  --preset FILE|NAME    the control values of a preset, as for render
  --fps RATE            the clip's frame rate: 25 (default), 29.97, 30000/1001
  --host HOST           just one host's part: for ffmpeg the value of -vf;
                        for melt and gst one property a line, melt's with
                        MLT's keys ("Corrupt Amount=0=0;12=0.8") where a
                        control changes over frames, frame 0 the clip's first

Examples:
  splintra frei0r-args --set "Corrupt Amount=70" --set "Seed Mode=Auto (frame)" \
      --fps 30000/1001
  ffmpeg -i in.mp4 -vf "$(splintra frei0r-args --host ffmpeg --set 'Corrupt Amount=70')" out.mp4
  mapfile -t props < <(splintra frei0r-args --host melt --preset burst)
  melt in.mp4 -filter frei0r.splintra "${props[@]}" -consumer avformat:out.mp4
)help";

}  // namespace splintra::cli
