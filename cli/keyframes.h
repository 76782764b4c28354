// Control values that change over frames: "0@0,100@12,0@24" is a key at
// frame 0 with value 0, one at 12 with 100, one at 24 with 0. Values run in
// a straight line from key to key and hold their first and last key outside
// them; after "hold:" each key's value holds until the next key instead.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/effect_sdk.h"

namespace splintra::cli {

// A key as written; the value is text until its control is known.
struct TextKey {
    std::string value;
    int64_t frame;
};

struct KeyText {
    std::vector<TextKey> keys;  // frames strictly increasing; one key with frame 0 for a plain value
    bool hold = false;
    bool animated = false;  // written with frames at all
};

// A value with '@' in it, or after "hold:", is keys; anything else is one
// value for every frame.
bool has_keys(std::string_view value);

// Splits a value into keys. Pure: the same text always gives the same keys
// or the same UsageError, whatever the text holds.
KeyText parse_keys(std::string_view text);

struct Key {
    A_long value;
    int64_t frame;
};

// The value at `frame`: linear between keys, integers rounded half away from
// zero, the first and last value held outside the keys; with `hold` the
// value of the last key at or before the frame. keys is not empty and its
// frames are strictly increasing and within 32 bits.
A_long value_at(std::span<const Key> keys, bool hold, int64_t frame);

}  // namespace splintra::cli
