// Turning frames upright: a video's display matrix says how its stored
// frames are to be shown; the render works on them as shown.
#pragma once

#include <cstdint>
#include <optional>

#include "host/headless_host.h"

namespace splintra::cli {

// Output pixel (x, y) comes from the stored frame's (u, v) = swap ? (y, x) :
// (x, y), each of u and v then counted from the far edge when flipped.
struct Turn {
    bool swap = false, flip_x = false, flip_y = false;
    bool any() const { return swap || flip_x || flip_y; }
};

// The turn that shows frames as a display matrix (nine 16.16 and 2.30
// numbers) says: rotations by multiples of 90 degrees and their mirror
// images. nullopt for any other angle, which cannot be turned pixel for pixel.
std::optional<Turn> turn_of(const int32_t *display_matrix);

// dst (dst's size: src's, swapped for a quarter turn) is src turned; same depth.
void turn(const host::World &src, host::World &dst, Turn t);

}  // namespace splintra::cli
