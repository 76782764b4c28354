// Keyframes: parse_keys on any text, and value_at over the keys it gives
// (or random ones) at random frames. The text is the input up to its first
// NUL byte; the bytes after it pick key values and frames.
// Checks: parsing is pure and gives keys in strictly increasing 32-bit
// frames that read back the same when written out again; an error stays one
// short line; a value at a key's frame is the key's value, the first and
// last values hold outside the keys, a held value is the last key's at or
// before the frame, and a value between two keys is the exact straight-line
// value rounded half away from zero, so it never leaves the two keys' range.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/errors.h"
#include "cli/keyframes.h"
#include "cli/sequence.h"

namespace {

using splintra::cli::Key;
using splintra::cli::KeyText;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "keys_fuzz: %s\n", what);
    std::abort();
}

constexpr int64_t kMin = std::numeric_limits<A_long>::min(), kMax = std::numeric_limits<A_long>::max();

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::optional<KeyText> parse(std::string_view text, std::string &error) {
    try {
        return splintra::cli::parse_keys(text);
    } catch (const splintra::cli::UsageError &e) {
        error = e.what();
        return std::nullopt;
    }
}

bool same(const KeyText &a, const KeyText &b) {
    if (a.hold != b.hold || a.animated != b.animated || a.keys.size() != b.keys.size()) return false;
    for (std::size_t i = 0; i < a.keys.size(); ++i)
        if (a.keys[i].value != b.keys[i].value || a.keys[i].frame != b.keys[i].frame) return false;
    return true;
}

void check_parse(std::string_view text, const std::optional<KeyText> &keys, const std::string &error) {
    std::string error_again;
    const std::optional<KeyText> again = parse(text, error_again);
    if (keys.has_value() != again.has_value() || (keys && !same(*keys, *again)) || error != error_again)
        fail("parsing the same text twice gave another result");
    if (!keys) {
        for (const char c : error)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) fail("an error holds a control character");
        if (error.size() > 2048) fail("an error grows with the text");
        return;
    }
    if (keys->keys.empty()) fail("no keys");
    if (keys->animated != splintra::cli::has_keys(text)) fail("animated differs from has_keys");
    if (!keys->animated) {
        if (keys->hold || keys->keys.size() != 1 || keys->keys[0].frame != 0 ||
            keys->keys[0].value != trimmed(text))
            fail("a plain value is not one key at frame 0 holding the trimmed text");
        return;
    }
    std::string written = keys->hold ? "hold:" : "";
    for (std::size_t i = 0; i < keys->keys.size(); ++i) {
        const auto &k = keys->keys[i];
        if (k.frame < kMin || k.frame > kMax) fail("a key's frame is outside 32 bits");
        if (i > 0 && k.frame <= keys->keys[i - 1].frame) fail("key frames are not strictly increasing");
        if (k.value.empty() || k.value != trimmed(k.value) || k.value.find_first_of(",@") != std::string::npos)
            fail("a key's value is empty, untrimmed or holds a separator");
        written += (i ? "," : "") + k.value + "@" + std::to_string(k.frame);
    }
    std::string written_error;
    const std::optional<KeyText> reread = parse(written, written_error);
    if (!reread || !same(*keys, *reread)) fail("keys written out again read back otherwise");
}

// round(n / d), halves away from zero, d > 0, in 128 bits where nothing overflows.
int64_t rounded_quotient(__int128 n, __int128 d) {
    if (n >= 0) return static_cast<int64_t>((2 * n + d) / (2 * d));
    return -static_cast<int64_t>((-2 * n + d) / (2 * d));
}

void check_value(const std::vector<Key> &keys, bool hold, int64_t frame) {
    const A_long v = splintra::cli::value_at(keys, hold, frame);
    if (frame <= keys.front().frame) {
        if (v != keys.front().value) fail("the first value does not hold before the keys");
        return;
    }
    if (frame >= keys.back().frame) {
        if (v != keys.back().value) fail("the last value does not hold after the keys");
        return;
    }
    const auto next = std::upper_bound(keys.begin(), keys.end(), frame,
                                       [](int64_t f, const Key &k) { return f < k.frame; });
    const Key &a = next[-1], &b = *next;
    if (frame == a.frame || hold) {
        if (v != a.value) fail(hold ? "a held value is not the last key's" : "a value at a key's frame is not its value");
        return;
    }
    if (v < std::min(a.value, b.value) || v > std::max(a.value, b.value)) fail("a value left the range of its keys");
    const __int128 span = b.frame - a.frame;
    const __int128 exact = __int128{a.value} * span + (__int128{b.value} - a.value) * (frame - a.frame);
    if (v != rounded_quotient(exact, span)) fail("a value between keys is not the rounded straight line");
}

A_long pick_value(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: return std::numeric_limits<A_long>::min();
        case 1: return std::numeric_limits<A_long>::max();
        case 2: return in.ConsumeIntegral<A_long>();
        default: return in.ConsumeIntegralInRange<A_long>(-300, 300);
    }
}

// Keys from the parse (values that are whole numbers kept), else random ones.
std::vector<Key> make_keys(const std::optional<KeyText> &parsed, FuzzedDataProvider &in) {
    std::vector<Key> keys;
    if (parsed && parsed->animated) {
        for (const auto &k : parsed->keys) {
            const auto number = splintra::cli::parse_whole_number(k.value);
            const bool fits = number && *number >= kMin && *number <= kMax;
            keys.push_back({fits ? static_cast<A_long>(*number) : pick_value(in), k.frame});
        }
        return keys;
    }
    const int count = in.ConsumeIntegralInRange(1, 8);
    int64_t frame = in.ConsumeBool() ? in.ConsumeIntegral<A_long>() : in.ConsumeIntegralInRange<int64_t>(-50, 50);
    for (int i = 0; i < count && frame <= kMax; ++i) {
        keys.push_back({pick_value(in), frame});
        frame += in.ConsumeBool() ? in.ConsumeIntegralInRange<int64_t>(1, 40) : in.ConsumeIntegralInRange<int64_t>(1, kMax);
    }
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    const std::size_t text_size = nul ? static_cast<std::size_t>(nul - data) : size;
    const std::string_view text(reinterpret_cast<const char *>(data), text_size);
    std::string error;
    const std::optional<KeyText> parsed = parse(text, error);
    check_parse(text, parsed, error);

    FuzzedDataProvider in(data + text_size, size - text_size);
    const std::vector<Key> keys = make_keys(parsed, in);
    const bool hold = parsed && parsed->animated ? parsed->hold : in.ConsumeBool();
    // Every key's frame and its neighbours, the far ends, then random frames.
    std::vector<int64_t> frames = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
    for (const Key &k : keys) frames.insert(frames.end(), {k.frame - 1, k.frame, k.frame + 1});
    while (in.remaining_bytes() > 0)
        frames.push_back(in.ConsumeBool() ? in.ConsumeIntegral<int64_t>()
                                          : in.ConsumeIntegralInRange(keys.front().frame - 5, keys.back().frame + 5));
    for (const int64_t f : frames) check_value(keys, hold, f);
    return 0;
}
