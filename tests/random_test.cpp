/*
 * Pins the numbers that the random-draw functions give, so that a change to a hash, a step or a
 * reduction shows up as a changed literal. The first tests check the building blocks alone: the
 * state step, the cell hash, the 24-bit fraction and the reduction to a range. The later ones
 * chain them as a cell's draws do, from the cell's start state through successive steps, with
 * separate hashes for the block and the freeze. The tests share no state and can run in any order.
 */
#include "render/random.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/reference_passes.h"

namespace rng = splintra::rng;
namespace reference = splintra::reference;

TEST(Random, LcgStepValues) {
    EXPECT_EQ(rng::lcg_step(0), 1013904223u);
    EXPECT_EQ(rng::lcg_step(0), 0x3C6EF35Fu);
    // The step from 1 exceeds the step from 0 by the multiplier: 1015568748 - 1013904223 =
    // 1664525.
    EXPECT_EQ(rng::lcg_step(1), 1015568748u);
    EXPECT_EQ(rng::lcg_step2(0), 1196435762u);
    EXPECT_EQ(rng::lcg_step3(0), 3519870697u);
}

TEST(Random, FoldedStepsEqualRepeatedSteps) {
    // The large values make the products overflow, so the folded constants must agree modulo 2^32
    // and not just for small states.
    for (const uint32_t x : {0u, 1u, 2u, 42u, 0x7FFFFFFFu, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu, 733235685u}) {
        EXPECT_EQ(rng::lcg_step2(x), rng::lcg_step(rng::lcg_step(x))) << x;
        EXPECT_EQ(rng::lcg_step3(x), rng::lcg_step(rng::lcg_step(rng::lcg_step(x)))) << x;
    }
}

TEST(Random, CellHashValues) {
    struct Case {
        int32_t seed, row, column;
        uint32_t hash;
    };
    // Two of the hashes appear in both decimal and hex: 733235685 is 0x2BB449E5 and 733245160 is
    // 0x2BB46EE8.
    for (const Case &c : {Case{0, 0, 0, 0xDEADBEEFu}, Case{42, 0, 0, 733235685u}, Case{42, 0, 0, 0x2BB449E5u},
                          Case{42, 1, 2, 733245160u}, Case{42, 1, 2, 0x2BB46EE8u}})
        EXPECT_EQ(rng::cell_hash(c.seed, c.row, c.column), c.hash) << c.seed << " " << c.row << " " << c.column;
}

TEST(Random, UnitFractionUsesLow24Bits) {
    EXPECT_EQ(rng::unit_fraction(0), 0.0);
    // Only bits above the low 24 are set here, so the fraction is 0. A 24-bit count over 2^24 is
    // exact in a double, which is why these checks can use plain equality.
    EXPECT_EQ(rng::unit_fraction(0xFF000000u), 0.0);
    EXPECT_EQ(rng::unit_fraction(0x800000u), 0.5);
    EXPECT_EQ(rng::unit_fraction(0xFFFFFFFFu), 16777215.0 / 16777216.0);
}

TEST(Random, RangeDrawStaysInReach) {
    struct Case {
        uint32_t v;
        int32_t reach, result;
    };
    // Reach 80 spans 161 values: 160 gives 160 - 80 = 80, and 161 wraps to 0 - 80 = -80. For reach
    // 1000, 0xFFFFFFFF % 2001 = 885, giving -115.
    for (const Case &c : {Case{0, 0, 0}, Case{12345, 0, 0}, Case{0xFFFFFFFFu, 0, 0}, Case{0, 80, -80}, Case{160, 80, 80},
                          Case{161, 80, -80}, Case{80, 80, 0}, Case{0xFFFFFFFFu, 1000, -115}})
        EXPECT_EQ(reference::range_draw(c.v, c.reach), c.result) << c.v << " " << c.reach;
}

// The worked draws of frame seed 42, cell (0, 0).
TEST(Random, DrawsOfCellZeroZeroAtSeed42) {
    EXPECT_EQ(rng::shape_draw(42, 0, 0), 3);  // "V-Columns"

    const uint32_t start = rng::cell_state_start(42, 0, 0);
    EXPECT_EQ(rng::corrupt_draw(rng::lcg_step(start)), 16);  // first step: no jitter, no feather

    // With jitter on, the x and y offsets use up the first two steps, so the corrupt draw moves to
    // the third and changes from 16 to 98.
    const uint32_t s1 = rng::lcg_step(start), s2 = rng::lcg_step(s1);
    EXPECT_EQ(reference::jitter_offset(s1, 4), 2);
    EXPECT_EQ(reference::jitter_offset(s2, 4), 1);
    EXPECT_EQ(rng::corrupt_draw(rng::lcg_step(s2)), 98);  // third step, after the jitter draws

    const uint32_t b = rng::block_hash(42, 0, 0);
    EXPECT_FALSE(rng::mode_draw(b));  // shift mode
    EXPECT_EQ(reference::range_draw(rng::x_draw(b), 80), 47);

    EXPECT_EQ(rng::freeze_draw(42, 0, 0), 0.8107740879058838);
    // The strict comparison turns between 81 and 82 percent, because the draw is just above 0.81.
    EXPECT_FALSE(81 / 100.0 > rng::freeze_draw(42, 0, 0));
    EXPECT_TRUE(82 / 100.0 > rng::freeze_draw(42, 0, 0));
}

TEST(Random, DrawsOfCellOneTwoAtSeed42) {
    EXPECT_EQ(rng::shape_draw(42, 1, 2), 2);  // "H-Strips"
    EXPECT_EQ(rng::corrupt_draw(rng::lcg_step(rng::cell_state_start(42, 1, 2))), 7);
    EXPECT_TRUE(rng::mode_draw(rng::block_hash(42, 1, 2)));  // swap mode
    EXPECT_EQ(rng::pattern_seed(42, 1, 2), 92522u);
}

TEST(Random, ModeDrawIsSwapExactlyForEvenBlockHash) {
    for (const uint32_t b : {0u, 1u, 2u, 3u, 0xDEADBEEFu, 0xFFFFFFFEu}) EXPECT_EQ(rng::mode_draw(b), b % 2 == 0) << b;
}

TEST(Random, FreezeSeed) {
    // The two arguments carry different weights, so swapping them changes the seed.
    EXPECT_EQ(rng::freeze_seed(0, 0), 0);
    EXPECT_EQ(rng::freeze_seed(1, 0), 19349663);
    EXPECT_EQ(rng::freeze_seed(0, 1), 73856093);
}

// The mixer of the "Scatter" hash: column 1, row 0, seed 0 hashes to 1599693741.
TEST(Random, MixIsTheScatterMixer) {
    EXPECT_EQ(rng::mix(0), 0u);
    EXPECT_EQ(rng::mix(0x85EBCA77u), 1599693741u);
}

// "Even": each draw's value mixed before it is reduced, worked out by hand
// for frame seed 42; the cell state and its steps are those of "Classic".
TEST(Random, EvenDrawsAtSeed42) {
    struct Case {
        int32_t row, column;
        int32_t shape, corrupt_first, jitter_x, jitter_y, corrupt_third;
        double feather_first, freeze;
        bool swap;
        int32_t x80, y80;
    };
    const Case cases[] = {
        {0, 0, 1, 85, -2, 4, 88, 0.1446099877357483, 0.7377980351448059, true, -20, -24},
        {1, 2, 2, 85, 4, -3, 58, 0.37288743257522583, 0.12257659435272217, true, -52, 36},
    };
    constexpr rng::Draws kEven = rng::Draws::Even;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "cell " << c.row << "," << c.column);
        EXPECT_EQ(rng::shape_draw(42, c.row, c.column, kEven), c.shape);
        const uint32_t start = rng::cell_state_start(42, c.row, c.column);
        EXPECT_EQ(rng::corrupt_draw(rng::lcg_step(start), kEven), c.corrupt_first);
        // Taken from the same first step as the corrupt draw above it.
        EXPECT_EQ(rng::feather_draw(rng::lcg_step(start), kEven), c.feather_first);
        const uint32_t s1 = rng::lcg_step(start), s2 = rng::lcg_step(s1);
        EXPECT_EQ(reference::jitter_offset(s1, 4, kEven), c.jitter_x);
        EXPECT_EQ(reference::jitter_offset(s2, 4, kEven), c.jitter_y);
        EXPECT_EQ(rng::corrupt_draw(rng::lcg_step(s2), kEven), c.corrupt_third);
        EXPECT_EQ(rng::freeze_draw(42, c.row, c.column, kEven), c.freeze);
        const uint32_t b = rng::block_hash(42, c.row, c.column);
        EXPECT_EQ(rng::mode_draw(b, kEven), c.swap);
        EXPECT_EQ(reference::range_draw(rng::x_draw(b, kEven), 80), c.x80);
        EXPECT_EQ(reference::range_draw(rng::y_draw(b, kEven), 80), c.y80);
    }
}
