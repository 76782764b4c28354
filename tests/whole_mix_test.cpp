// The whole-number forms against the double expressions they stand for:
// every pair of 8-bit channels, and for deep channels values across the
// whole word on one side (every one, or every few) against the other side's
// values nearest it in the residues where a fix-up is possible, plus edge
// and scattered values.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "render/whole_mix.h"

namespace {

using namespace splintra::whole;

// Deep partners of o: those whose sum with o can be a multiple of d (o plus
// multiples of the step at which that recurs), the ends of the word and a
// few scattered values; all within [0, 65535].
std::vector<uint32_t> deep_partners(uint32_t o, uint32_t step, uint32_t salt) {
    std::vector<uint32_t> s{0, 1, 32767, 32768, 65535};
    for (int32_t j = -3; j <= 3; ++j) {
        const int64_t v = int64_t{o} + j * int64_t{step};
        if (v >= 0 && v <= 65535) s.push_back(static_cast<uint32_t>(v));
    }
    uint32_t h = o * 0x9E3779B1u ^ salt;
    for (int i = 0; i < 3; ++i) {
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        s.push_back(h & 0xFFFFu);
    }
    return s;
}

TEST(WholeMix, OpacityEqualsTheDoubleBlend) {
    for (int32_t percent = 0; percent <= 100; ++percent) {
        SCOPED_TRACE(::testing::Message() << percent << " %");
        const OpacityWeights w(percent);
        for (uint32_t o = 0; o < 256; ++o)
            for (uint32_t s = 0; s < 256; ++s) {
                const auto o8 = static_cast<uint8_t>(o), s8 = static_cast<uint8_t>(s);
                ASSERT_EQ(opacity_mix(o8, s8, w), opacity_double(o8, s8, w)) << o << " over " << s;
            }
        // Every third deep o; o - s a multiple of this is where
        // o x percent + s x (100 - percent) is a multiple of 100.
        const auto step = static_cast<uint32_t>(100 / std::gcd(percent, 100));
        for (uint32_t o = 0; o < 65536; o += 3)
            for (const uint32_t s : deep_partners(o, step, static_cast<uint32_t>(percent))) {
                const auto o16 = static_cast<uint16_t>(o), s16 = static_cast<uint16_t>(s);
                ASSERT_EQ(opacity_mix(o16, s16, w), opacity_double(o16, s16, w)) << o << " over " << s;
            }
    }
}

// How many 8-bit pairs need the fix-up: the doubles truncate one lower than
// the quotient on some multiples of 100 and only there, and never at the
// dyadic percentages or at 10 %.
TEST(WholeMix, OpacityFixUpsLieOnMultiplesOfAHundred) {
    const std::pair<int32_t, int32_t> counts[] = {{10, 0}, {25, 0}, {30, 1271}, {50, 0}, {70, 381}, {80, 1201}, {99, 10}};
    for (const auto &[percent, expected] : counts) {
        const OpacityWeights w(percent);
        int32_t below = 0;
        for (uint32_t o = 0; o < 256; ++o)
            for (uint32_t s = 0; s < 256; ++s) {
                const uint32_t n = opacity_sum(o, s, w);
                const auto d = static_cast<uint32_t>(opacity_double(static_cast<uint8_t>(o), static_cast<uint8_t>(s), w));
                if (d == n / 100) continue;
                EXPECT_EQ(n % 100, 0u) << percent << " %: " << o << " over " << s;
                EXPECT_EQ(d + 1, n / 100) << percent << " %: " << o << " over " << s;
                ++below;
            }
        EXPECT_EQ(below, expected) << percent << " %";
    }
}

// Whether some pair of the depth's channels, each from 0 to top, truncates
// below the quotient. Only pairs whose sum is a multiple of 100 can (the
// error bound above): o - s a multiple of step. The dyadic percentages are
// exact without trying (and have the most such pairs).
bool any_below_quotient(int32_t percent, uint32_t top) {
    const OpacityWeights w(percent);
    if (w.dyadic()) return false;
    const auto step = static_cast<uint32_t>(100 / std::gcd(percent, 100));
    // Along a run of s the sum rises by step x src, a whole number of hundreds.
    const uint32_t dq = step * w.src / 100;
    for (uint32_t o = 0; o <= top; ++o) {
        const double a = static_cast<double>(o) * w.k;
        const uint32_t s0 = o % step, q0 = opacity_sum(o, s0, w) / 100;
        const auto runs = static_cast<int32_t>((top - s0) / step);
        int32_t below = 0;
        for (int32_t j = 0; j <= runs; ++j) {
            const double v = a + static_cast<double>(static_cast<int32_t>(s0) + j * static_cast<int32_t>(step)) * w.k_src;
            below += static_cast<int32_t>(v) != static_cast<int32_t>(q0) + j * static_cast<int32_t>(dq);
        }
        if (below > 0) return true;
    }
    return false;
}

// The percentages the opacity pass runs as quotients alone, and only those,
// have no pair below the quotient: every pair of 8-bit channels and of
// 16-bit words.
TEST(WholeMix, OpacityQuotientAloneWhereNoPairIsBelowIt) {
    for (int32_t percent = 0; percent <= 100; ++percent) {
        EXPECT_EQ(opacity_quotient_exact(percent, false), !any_below_quotient(percent, 255)) << percent << " %";
        EXPECT_EQ(opacity_quotient_exact(percent, true), !any_below_quotient(percent, 65535)) << percent << " %";
    }
}

// The percentages the opacity pass lets equal channels skip the fix-up at,
// and only those, keep every equal pair of 16-bit words (and so of 8-bit
// channels) in doubles.
TEST(WholeMix, OpacityEqualChannelsKeepTheirValueWhereListed) {
    for (int32_t percent = 0; percent <= 100; ++percent) {
        const OpacityWeights w(percent);
        bool kept = true;
        for (uint32_t o = 0; o < 65536 && kept; ++o)
            kept = opacity_double(static_cast<uint16_t>(o), static_cast<uint16_t>(o), w) == o;
        EXPECT_EQ(opacity_equal_exact(percent), kept) << percent << " %";
    }
}

// Every fade width a render can have (1 to 128) and a few wider, every
// edge distance up to the width.
TEST(WholeMix, FadeEqualsTheDoubleFade) {
    std::vector<int32_t> widths;
    for (int32_t f = 1; f <= 128; ++f) widths.push_back(f);
    for (const int32_t f : {140, 255, 1000, 32767}) widths.push_back(f);
    for (const int32_t f : widths) {
        SCOPED_TRACE(::testing::Message() << "width " << f);
        // Every 8-bit pair for the narrow widths, where most pixels of a
        // fade lie; every seventh output value for the others.
        const uint32_t stride = f <= 20 ? 1 : 7;
        for (int32_t e = 0; e <= f; e += f > 200 ? f / 50 : 1)
            for (uint32_t o = 0; o < 256; o += stride)
                for (uint32_t s = 0; s < 256; ++s) {
                    const auto o8 = static_cast<uint8_t>(o), s8 = static_cast<uint8_t>(s);
                    ASSERT_EQ(fade_mix(o8, s8, e, f), fade_double(o8, s8, e, f)) << o << " over " << s << " at " << e;
                }
    }
    for (const int32_t f : {3, 5, 6, 7, 8, 12, 100, 127, 128}) {
        SCOPED_TRACE(::testing::Message() << "deep, width " << f);
        for (int32_t e = 0; e <= f; ++e) {
            // Sums recur as multiples of f where o - s is a multiple of this.
            const auto step = static_cast<uint32_t>(f / std::gcd(e == 0 ? f : e, f));
            for (uint32_t o = 0; o < 65536; o += f > 8 ? 23 : 1)
                for (const uint32_t s : deep_partners(o, step, static_cast<uint32_t>(e))) {
                    const auto o16 = static_cast<uint16_t>(o), s16 = static_cast<uint16_t>(s);
                    ASSERT_EQ(fade_mix(o16, s16, e, f), fade_double(o16, s16, e, f))
                        << o << " over " << s << " at " << e;
                }
        }
    }
}

TEST(WholeMix, HundredthsIsTheQuotient) {
    for (uint32_t n = 0; n <= 1u << 23; ++n) ASSERT_EQ(hundredths(static_cast<float>(n)), n / 100) << n;
}

// Every amount and every draw of either depth.
TEST(WholeMix, GrainScaleIsTheTruncatedDivision) {
    for (int32_t amount = 1; amount <= 100; ++amount) {
        const GrainScale scale(amount);
        for (int32_t noise = -16383; noise <= 16384; ++noise)
            ASSERT_EQ(scale(noise), amount * noise / 100) << amount << " x " << noise;
    }
}

// Every amount and every 8-bit draw.
TEST(WholeMix, GrainHundredthsInWordsIsTheTruncatedDivision) {
    for (int32_t amount = 1; amount <= 100; ++amount)
        for (int32_t noise = -127; noise <= 128; ++noise)
            ASSERT_EQ(grain_hundredths16(amount * noise), amount * noise / 100) << amount << " x " << noise;
}

}  // namespace
