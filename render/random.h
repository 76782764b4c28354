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

// Spreads every input bit over the whole word; the "Scatter" pattern hashes
// with it, and "Even" selection passes the cell draws through it.
constexpr uint32_t mix(uint32_t v) {
    v ^= v >> 16;
    v *= 0x45D9F3Bu;
    return v ^ (v >> 16);
}

// How a cell's draws are reduced ("Block Selection"). Classic reduces the
// generator's value as it is; the low bits of an LCG step follow only the low
// bits of its input, which the cell hash takes from the column unmixed, so the
// corrupted cells repeat every four columns. Even mixes the value first; which
// draws are taken, in which order, and the steps of the cell state stay the
// same. Classic is every draw's default: the form saved projects rely on.
enum class Draws : bool { Classic, Even };

constexpr uint32_t drawn(uint32_t v, Draws form) { return form == Draws::Even ? mix(v) : v; }

// The draws of one cell, each in both forms. Those marked "stepped" read the
// cell state after the caller has stepped it once with lcg_step; the caller
// keeps the stepped state, since the order of these draws on the state is
// part of the output.

// "Mixed": 1 "Square", 2 "H-Strips", 3 "V-Columns".
constexpr int32_t shape_draw(int32_t frame_seed, int32_t row, int32_t column, Draws form = Draws::Classic) {
    const uint32_t h = (bits(row) * 333u) ^ (bits(column) * 777u) ^ (bits(frame_seed) * 111111u) ^ 0xDEADBEEFu;
    return static_cast<int32_t>(drawn(lcg_step(h), form) % 3u) + 1;
}

// The state every cell starts from, before any draw.
constexpr uint32_t cell_state_start(int32_t frame_seed, int32_t row, int32_t column) {
    return cell_hash(frame_seed, row, column);
}

// Stepped: compared against the keep chance of a cell in the feather band.
constexpr double feather_draw(uint32_t stepped, Draws form = Draws::Classic) {
    return unit_fraction(drawn(stepped, form));
}

// Stepped: 0 to 99; the cell is corrupted when this is below "Corrupt Amount".
constexpr int32_t corrupt_draw(uint32_t stepped, Draws form = Draws::Classic) {
    return static_cast<int32_t>(drawn(stepped, form) % 100u);
}

constexpr double freeze_draw(int32_t frame_seed, int32_t row, int32_t column, Draws form = Draws::Classic) {
    const uint32_t h = (bits(frame_seed) * 999983u) ^ (bits(row) * 49999u) ^ bits(column) ^ 0xDEADBEEFu;
    return unit_fraction(drawn(lcg_step(h), form));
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
constexpr bool mode_draw(uint32_t block, Draws form = Draws::Classic) {  // true: swap mode
    return (drawn(lcg_step(block), form) & 1u) != 0;
}
constexpr uint32_t x_draw(uint32_t block, Draws form = Draws::Classic) { return drawn(lcg_step2(block), form); }
constexpr uint32_t y_draw(uint32_t block, Draws form = Draws::Classic) { return drawn(lcg_step3(block), form); }

// Seeds the fill pattern test of every pixel of the cell; always from the
// frame seed, also for a frozen cell.
constexpr uint32_t pattern_seed(int32_t frame_seed, int32_t row, int32_t column) {
    return (bits(column) * 12345u) ^ (bits(row) * 67890u) ^ bits(frame_seed);
}

}  // namespace splintra::rng
