/*
 * Turns the text of a control value into keys and works out the value at a given frame. Parsing
 * leaves each key's value as text, so it checks only the shape and the frame numbers; evaluation
 * takes keys whose values are already numbers. The two halves share one rule: parsing refuses
 * frames that are out of order or outside A_long's range, and evaluation relies on that without
 * checking again.
 */
#include "cli/keyframes.h"

#include <limits>

#include "cli/errors.h"
#include "cli/sequence.h"
#include "host/text.h"

namespace splintra::cli {

namespace {

constexpr std::string_view kHold = "hold:";

std::string_view trimmed(std::string_view s) { return host::trimmed(s, " \t"); }

UsageError bad_keys(std::string_view text, const std::string &why) {
    return UsageError("keys " + quoted(text) + ": " + why +
                      "; write VALUE@FRAME,VALUE@FRAME,... as in \"0@0,100@12,0@24\"");
}

// round(n / d) with halves away from zero, d > 0, without overflow for any
// pair of 32-bit values and frames: the product below stays under 2^64.
A_long interpolate(const Key &a, const Key &b, int64_t frame) {
    const uint64_t span = static_cast<uint64_t>(b.frame - a.frame);
    const uint64_t t = static_cast<uint64_t>(frame - a.frame);
    const int64_t delta = int64_t{b.value} - a.value;
    // The sign is taken off before dividing, so whole and rest describe the distance moved from
    // a.value in either direction.
    const uint64_t magnitude = static_cast<uint64_t>(delta < 0 ? -delta : delta) * t;
    const int64_t whole = static_cast<int64_t>(magnitude / span);
    const uint64_t rest = magnitude % span;
    // The exact value lies between lower and lower + 1, `above` spans past lower.
    int64_t lower = a.value + (delta < 0 ? -whole : whole);
    uint64_t above = rest;
    // A falling line stops short of a whole step, so lower moves one further down and the
    // remainder is measured from there. From 0 to -5 over 2 frames, frame 1 has whole 2 and rest
    // 1: lower becomes -3 with above 1, a half, and the result is -3.
    if (delta < 0 && rest != 0) {
        lower -= 1;
        above = span - rest;
    }
    if (above == 0) return static_cast<A_long>(lower);
    if (2 * above > span) return static_cast<A_long>(lower + 1);
    if (2 * above < span) return static_cast<A_long>(lower);
    return static_cast<A_long>(lower >= 0 ? lower + 1 : lower);  // a half: away from zero
}

}  // namespace

bool has_keys(std::string_view value) {
    // "hold:" counts only at the start, after blanks; "hold:5" is therefore keys, and parse_keys
    // refuses it for lacking an @.
    return value.find('@') != std::string_view::npos || trimmed(value).substr(0, kHold.size()) == kHold;
}

KeyText parse_keys(std::string_view text) {
    KeyText out;
    std::string_view rest = trimmed(text);
    if (!has_keys(rest)) {
        // A single key makes value_at return the same value for every frame, so the 0 here has no
        // effect on the result.
        out.keys.push_back({std::string(rest), 0});
        return out;
    }
    out.animated = true;
    if (rest.substr(0, kHold.size()) == kHold) {
        out.hold = true;
        rest = trimmed(rest.substr(kHold.size()));
    }
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view key = trimmed(rest.substr(0, comma));
        const std::size_t at = key.find('@');
        // An empty piece, as after a trailing comma, has no @ and is refused here too.
        if (at == std::string_view::npos || key.find('@', at + 1) != std::string_view::npos)
            throw bad_keys(text, quoted(key) + " is not one VALUE@FRAME");
        const std::string_view value = trimmed(key.substr(0, at));
        const auto frame = parse_whole_number(trimmed(key.substr(at + 1)));
        if (value.empty()) throw bad_keys(text, "a key has no value before its @");
        if (!frame || *frame < std::numeric_limits<A_long>::min() || *frame > std::numeric_limits<A_long>::max())
            throw bad_keys(text, quoted(key) + " needs a whole frame number after its @");
        // Equal frames are refused as well: interpolate divides by the distance between two keys,
        // which must not be zero.
        if (!out.keys.empty() && *frame <= out.keys.back().frame)
            throw bad_keys(text, "frame " + std::to_string(*frame) + " does not come after frame " +
                                     std::to_string(out.keys.back().frame) + "; give the keys in frame order");
        out.keys.push_back({std::string(value), *frame});
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return out;
}

A_long value_at(std::span<const Key> keys, bool hold, int64_t frame) {
    if (frame <= keys.front().frame) return keys.front().value;
    if (frame >= keys.back().frame) return keys.back().value;
    // Past the two returns above, the frame lies strictly between the first and last key, so there
    // are at least two keys and the search ends at the last one at the latest. With
    // "0@0,100@12,0@24", frame 18 stops at next = 2 and interpolates to 50.
    std::size_t next = 1;
    while (keys[next].frame <= frame) ++next;
    const Key &before = keys[next - 1];
    return hold || before.frame == frame ? before.value : interpolate(before, keys[next], frame);
}

}  // namespace splintra::cli
