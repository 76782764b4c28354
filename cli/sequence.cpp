/*
 * Turns text from the command line into frame patterns, ranges and rates, and frame numbers into
 * file names and host times. A pattern is scanned twice by the same conversion reader: first to
 * judge the whole text, then to split it around the number, so the second pass can rely on the
 * first having found exactly one valid conversion. Numbers go through one strict reader, with a
 * digits-only layer above it for ranges and rates. Bad input ends as an empty optional in the
 * low-level readers and as a UsageError in the functions that know which option was given.
 */
#include "cli/sequence.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <numeric>

#include "cli/errors.h"

namespace splintra::cli {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr int kMaxPadding = 18;  // enough for any frame number

// One step of the scan: at text[i] == '%', the length of the conversion and
// its padding, or a problem.
struct Conversion {
    // Counts from the percent sign itself: 2 for %% and %d, 4 for %04d. It stays 0 when problem is
    // set, so callers must look at problem before advancing by it.
    std::size_t length = 0;
    int width = 0;
    bool literal_percent = false;
    std::string problem;
};

Conversion read_conversion(std::string_view text, std::size_t i) {
    Conversion c;
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '%') {
        c.length = 2;
        c.literal_percent = true;
        return c;
    }
    if (j < text.size() && text[j] == '0') {
        // Digits start after the 0 flag. Reading stops after three, which keeps width small
        // however long the run is, and three digits without a leading zero already exceed the
        // limit. So %04d gives width 4, while %0d, %004d and %019d are refused.
        const std::size_t digits = ++j;
        while (j < text.size() && is_digit(text[j]) && j - digits < 3) c.width = c.width * 10 + (text[j++] - '0');
        if (j == digits || text[digits] == '0' || c.width > kMaxPadding) {
            c.problem = "the frame number must be written %d or %0Nd with N from 1 to 18";
            return c;
        }
    }
    // Also catches a percent sign at the very end of the text, where j is already past the last
    // character.
    if (j >= text.size() || text[j] != 'd') {
        c.problem = "the frame number must be written %d or %0Nd (and a literal % as %%)";
        return c;
    }
    c.length = j + 1 - i;
    return c;
}

}  // namespace

FramePattern::Parsed FramePattern::classify(std::string_view text) {
    int conversions = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        const Conversion c = read_conversion(text, i);
        if (!c.problem.empty()) return {Kind::Malformed, c.problem};
        if (!c.literal_percent) ++conversions;
        // The loop's own increment supplies the last step. Skipping the whole conversion keeps the
        // second sign of %% from being read as the start of another one: "a%%d" is a literal.
        i += c.length - 1;
    }
    if (conversions > 1) return {Kind::Malformed, "the frame number may appear only once"};
    return {conversions == 1 ? Kind::Pattern : Kind::Literal, {}};
}

FramePattern FramePattern::parse(std::string_view text, std::string_view what) {
    const Parsed parsed = classify(text);
    const std::string name = std::string(what) + " " + quoted(text);
    if (parsed.kind == Kind::Malformed) throw UsageError(name + ": " + parsed.problem);
    if (parsed.kind == Kind::Literal)
        throw UsageError(name + " needs the frame number in its name, as %04d");
    FramePattern p;
    // Literal characters go to the prefix until the conversion is met, then to the suffix.
    // "in_%04d.png" becomes "in_", width 4 and ".png".
    std::string *part = &p.prefix_;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            part->push_back(text[i]);
            continue;
        }
        // No check of problem here: classify has already walked the same text and found none.
        const Conversion c = read_conversion(text, i);
        if (c.literal_percent) {
            part->push_back('%');
        } else {
            p.width_ = c.width;
            part = &p.suffix_;
        }
        i += c.length - 1;
    }
    return p;
}

std::string FramePattern::format(int64_t frame) const {
    std::string digits = std::to_string(frame);
    // Padding only widens. With width 4, frame 7 gives "0007" and frame 12345 keeps its five
    // digits.
    if (digits.size() < static_cast<std::size_t>(width_))
        digits.insert(0, static_cast<std::size_t>(width_) - digits.size(), '0');
    return prefix_ + digits + suffix_;
}

std::optional<int64_t> FramePattern::frame_of(std::string_view name) const {
    // The length test demands at least one character for the number and keeps prefix and suffix
    // from overlapping in a short name, so the subtraction below cannot wrap.
    if (name.size() <= prefix_.size() + suffix_.size() || !name.starts_with(prefix_) || !name.ends_with(suffix_))
        return std::nullopt;
    const std::string_view digits = name.substr(prefix_.size(), name.size() - prefix_.size() - suffix_.size());
    if (digits.size() > static_cast<std::size_t>(kMaxPadding) || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
    const auto frame = parse_whole_number(digits);
    // Formatting the number again rejects spellings the pattern would not produce: with %04d,
    // "0007" is frame 7, but "7" and "00007" are none.
    if (!frame || format(*frame) != name) return std::nullopt;
    return frame;
}

std::optional<std::string> FramePattern::shared_folder() const {
    // A slash after the number means the number is part of a folder's name, so frames differ in
    // folder.
    if (suffix_.find('/') != std::string::npos) return std::nullopt;
    const std::size_t slash = prefix_.find_last_of('/');
    return slash == std::string::npos ? std::string() : prefix_.substr(0, slash + 1);
}

std::optional<int64_t> parse_whole_number(std::string_view text) {
    // from_chars accepts a minus sign but not a plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Requiring ptr to reach the end refuses trailing text such as "12x"; ec covers a value too
    // large for 64 bits.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

namespace {

// Digits only, no sign: frame numbers and the parts of a frame rate.
std::optional<int64_t> parse_digits(std::string_view text) {
    // Eighteen digits always fit in int64_t, so no accepted text can overflow.
    if (text.empty() || text.size() > 18) return std::nullopt;
    for (char c : text)
        if (!is_digit(c)) return std::nullopt;
    return parse_whole_number(text);
}

}  // namespace

FrameRange parse_frame_range(std::string_view text) {
    const std::string shown = "--frames " + quoted(text);
    const std::size_t dash = text.find('-');
    const std::string_view a = text.substr(0, dash);
    // Without a dash both ends are the same text, so "5" means 5 to 5. Only the first dash splits:
    // "1-2-3" leaves "2-3" as the end, which is refused for its dash, and "-5" fails on its empty
    // start.
    const std::string_view b = dash == std::string_view::npos ? a : text.substr(dash + 1);
    const auto first = parse_digits(a), last = parse_digits(b);
    if (!first || !last)
        throw UsageError(shown + ": expected a range of frame numbers such as 1-120");
    if (*last < *first)
        throw UsageError(shown + ": the range holds no frames (it ends before it starts)");
    return {*first, *last};
}

FrameRate parse_frame_rate(std::string_view text) {
    const auto bad = [&] {
        return UsageError("--fps " + quoted(text) +
                          ": expected a frame rate above 0 such as 25, 29.97 or 30000/1001");
    };
    constexpr int64_t kMax = std::numeric_limits<A_long>::max();
    std::optional<int64_t> scale, step = 1;
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        scale = parse_digits(text.substr(0, slash));
        step = parse_digits(text.substr(slash + 1));
    } else if (const std::size_t point = text.find('.'); point != std::string_view::npos) {
        const std::string_view decimals = text.substr(point + 1);
        const auto whole = parse_digits(text.substr(0, point));
        const auto fraction = parse_digits(decimals);
        // Bounding the whole part before the multiplication below keeps it within 64 bits, as step
        // is at most 1000.
        if (!whole || !fraction || decimals.size() > 3 || *whole > kMax) throw bad();
        step = 1;
        for (std::size_t i = 0; i < decimals.size(); ++i) *step *= 10;
        // For 29.97, step is 100 and scale is 29 x 100 + 97 = 2997.
        scale = *whole * *step + *fraction;
    } else {
        scale = parse_digits(text);
    }
    // The limits apply before reduction. This also makes both numbers positive, so the divisor
    // below is never zero.
    if (!scale || !step || *scale <= 0 || *step <= 0 || *scale > kMax || *step > kMax) throw bad();
    // Lowest terms give equal rates one form: 12.50 is 1250/100 and becomes 25/2.
    const int64_t common = std::gcd(*scale, *step);
    return {static_cast<A_u_long>(*scale / common), static_cast<A_long>(*step / common)};
}

HostTime frame_time(int64_t frame, const FrameRate &rate) {
    constexpr int64_t kMin = std::numeric_limits<A_long>::min(), kMax = std::numeric_limits<A_long>::max();
    // Within 32 bits each, so the product cannot overflow 64.
    const int64_t t = frame >= kMin && frame <= kMax ? frame * rate.time_step : kMax + int64_t{1};
    if (t < kMin || t > kMax)
        throw UsageError("frame " + std::to_string(frame) +
                         " lies beyond the host's 32-bit time at this frame rate");
    return {static_cast<A_long>(t), rate.time_step, rate.time_scale};
}

}  // namespace splintra::cli
