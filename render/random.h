// Stateless randomness of the block pass. Every choice is a pure function of
// the frame seed and a cell's row and column, so any cell can be decided alone
// and a frame renders the same every time. All hash arithmetic is unsigned
// 32-bit, wrapping modulo 2^32; signed inputs enter as their bit patterns.
#pragma once

#include <cstdint>

namespace splintra::rng {

constexpr uint32_t bits(int32_t v) { return static_cast<uint32_t>(v); }

// The generator's step, and the same step applied two and three times with
// the multipliers and increments folded (identical bits, fewer multiplies).
constexpr uint32_t lcg_step(uint32_t x) { return x * 1664525u + 1013904223u; }
constexpr uint32_t lcg_step2(uint32_t x) { return x * 389569705u + 1196435762u; }
constexpr uint32_t lcg_step3(uint32_t x) { return x * 0xAF490A95u + 0xD1CCF6E9u; }

constexpr uint32_t cell_hash(int32_t seed, int32_t row, int32_t column) {
    return (bits(seed) * 0x9E3779B1u) ^ (bits(row) * 9999u) ^ bits(column) ^ 0xDEADBEEFu;
}

// The low 24 bits as a fraction in [0, 1); exact, since a double holds 53.
constexpr double unit_fraction(uint32_t v) { return static_cast<double>(v & 0xFFFFFFu) / 16777216.0; }

// A whole number in [-reach, reach]; reach 0 always gives 0. The subtraction
// is done unsigned and read back as signed, which is exact for reach >= 0.
constexpr int32_t range_draw(uint32_t v, int32_t reach) {
    const uint32_t span = 2u * bits(reach) + 1u;
    return static_cast<int32_t>(v % span - bits(reach));
}

// The draws of one cell. Those marked "stepped" read the cell state after the
// caller has stepped it once with lcg_step; the caller keeps the stepped state,
// since the order of these draws on the state is part of the output.

// "Mixed": 1 "Square", 2 "H-Strips", 3 "V-Columns".
constexpr int32_t shape_draw(int32_t frame_seed, int32_t row, int32_t column) {
    const uint32_t h = (bits(row) * 333u) ^ (bits(column) * 777u) ^ (bits(frame_seed) * 111111u) ^ 0xDEADBEEFu;
    return static_cast<int32_t>(lcg_step(h) % 3u) + 1;
}

// The state every cell starts from, before any draw.
constexpr uint32_t cell_state_start(int32_t frame_seed, int32_t row, int32_t column) {
    return cell_hash(frame_seed, row, column);
}

// Stepped: the x offset from the first step, the y offset from the second.
constexpr int32_t jitter_offset(uint32_t stepped, int32_t reach) { return range_draw(stepped, reach); }

// Stepped: compared against the keep chance of a cell in the feather band.
constexpr double feather_draw(uint32_t stepped) { return unit_fraction(stepped); }

// Stepped: 0 to 99; the cell is corrupted when this is below "Corrupt Amount".
constexpr int32_t corrupt_draw(uint32_t stepped) { return static_cast<int32_t>(stepped % 100u); }

constexpr double freeze_draw(int32_t frame_seed, int32_t row, int32_t column) {
    return unit_fraction(lcg_step((bits(frame_seed) * 999983u) ^ (bits(row) * 49999u) ^ bits(column) ^ 0xDEADBEEFu));
}

// The block seed of a frozen cell: the same on every frame.
constexpr int32_t freeze_seed(int32_t row, int32_t column) {
    return static_cast<int32_t>((bits(row) * 19349663u) ^ (bits(column) * 73856093u));
}

// The block hash and its three draws: mode, then the x and y values that give
// the displacement (shift mode) or the source cell (swap mode).
constexpr uint32_t block_hash(int32_t block_seed, int32_t row, int32_t column) {
    return cell_hash(block_seed, row, column);
}
constexpr bool mode_draw(uint32_t block) { return (lcg_step(block) & 1u) != 0; }  // true: swap mode
constexpr uint32_t x_draw(uint32_t block) { return lcg_step2(block); }
constexpr uint32_t y_draw(uint32_t block) { return lcg_step3(block); }

// Seeds the fill pattern test of every pixel of the cell; always from the
// frame seed, also for a frozen cell.
constexpr uint32_t pattern_seed(int32_t frame_seed, int32_t row, int32_t column) {
    return (bits(column) * 12345u) ^ (bits(row) * 67890u) ^ bits(frame_seed);
}

}  // namespace splintra::rng
