// Frame numbers in file names, frame ranges, and the host time of a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/effect_sdk.h"

namespace splintra::cli {

// A file name that holds the frame number once, as %d or %0Nd ("in_%04d.png");
// %% stands for a literal percent sign. The name is never used as a printf
// format: it is split once here and the number is put in by format().
class FramePattern {
public:
    enum class Kind { Literal, Pattern, Malformed };
    struct Parsed {
        Kind kind;
        std::string problem;  // for Malformed: what is wrong, for a message
    };
    // Tells what the text is without building a pattern.
    static Parsed classify(std::string_view text);
    // Throws UsageError naming `what` (e.g. "OUT") unless text is a pattern.
    static FramePattern parse(std::string_view text, std::string_view what);

    // frame >= 0.
    std::string format(int64_t frame) const;
    // The frame a name stands for: the one format() gives that name for.
    std::optional<int64_t> frame_of(std::string_view name) const;
    // The leading folders every frame's name shares ("" or ending in '/'), or
    // none when the number is in a folder's name.
    std::optional<std::string> shared_folder() const;

private:
    std::string prefix_, suffix_;
    int width_ = 0;  // zero padding; 0 for plain %d
};

// Frames first to last, both included.
struct FrameRange {
    int64_t first = 0, last = 0;
    int64_t count() const { return last - first + 1; }
};
// "A-B" or a single "N", with 0 <= A <= B. Throws UsageError naming --frames.
FrameRange parse_frame_range(std::string_view text);

// A frame rate as the host keeps it: time_scale ticks per second and
// time_step ticks per frame, so frame N starts at current_time N x time_step.
// 25 is 25/1, 29.97 is 2997/100, 30000/1001 stays as written.
struct FrameRate {
    A_u_long time_scale = 25;
    A_long time_step = 1;
};
// "25", "29.97" (up to three decimals) or "30000/1001". Throws UsageError naming --fps.
FrameRate parse_frame_rate(std::string_view text);

struct HostTime {
    A_long current_time = 0, time_step = 1;
    A_u_long time_scale = 25;
};
// The host's time of frame N; throws UsageError when it does not fit the host's 32-bit time.
HostTime frame_time(int64_t frame, const FrameRate &rate);

// A whole number written in plain decimal, optionally signed, nothing else around it.
std::optional<int64_t> parse_whole_number(std::string_view text);

}  // namespace splintra::cli
