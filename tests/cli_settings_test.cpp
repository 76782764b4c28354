// Control values over frames and in files: the key parser and its rule, the
// preset parser, and how command-line names and values find their controls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cli/errors.h"
#include "cli/keyframes.h"
#include "cli/presets.h"
#include "cli/settings.h"
#include "params/param_table.h"
#include "tests/test_support.h"

namespace {

using namespace splintra::cli;
namespace params = splintra::params;

// Covers how text becomes keys. A value without an @ becomes one key at frame 0 with animated
// false, while a single 3@2147483647 counts as animated, so the flag follows the @ and not the
// number of keys. Spaces around a value and its frame are dropped, those inside stay, and a frame
// may carry a sign.
TEST(Keyframes, ParsedAsWritten) {
    struct Case {
        const char *text;
        std::vector<std::pair<std::string, int64_t>> keys;
        bool hold, animated;
    };
    const Case cases[] = {
        {"40", {{"40", 0}}, false, false},
        {" Auto (frame) ", {{"Auto (frame)", 0}}, false, false},
        {"0@0,100@12,0@24", {{"0", 0}, {"100", 12}, {"0", 24}}, false, true},
        {" 5 @ -3 , 7@+4 ", {{"5", -3}, {"7", 4}}, false, true},
        {"hold:7@0,19@6", {{"7", 0}, {"19", 6}}, true, true},
        {"hold: Square@0, Mixed@12", {{"Square", 0}, {"Mixed", 12}}, true, true},
        {"3@2147483647", {{"3", 2147483647}}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const KeyText k = parse_keys(c.text);
        // Stops this test on a wrong count, since the loop below indexes both lists by the
        // expected length.
        ASSERT_EQ(k.keys.size(), c.keys.size());
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            EXPECT_EQ(k.keys[i].value, c.keys[i].first);
            EXPECT_EQ(k.keys[i].frame, c.keys[i].second);
        }
        EXPECT_EQ(k.hold, c.hold);
        EXPECT_EQ(k.animated, c.animated);
    }
}

// Frames must rise strictly, so a repeated frame is refused just like a falling one. The largest
// accepted frame is 2147483647 even though keys hold int64_t; one more is reported as not being a
// whole frame number.
TEST(Keyframes, MalformedKeysAreUsageErrorsSayingWhy) {
    const std::pair<const char *, const char *> cases[] = {
        {"0@0,", "is not one VALUE@FRAME"},
        {"0@0,,5@3", "is not one VALUE@FRAME"},
        {"0@0@1", "is not one VALUE@FRAME"},
        {"@3", "no value before its @"},
        {"5@", "needs a whole frame number"},
        {"5@1.5", "needs a whole frame number"},
        {"5@2147483648", "needs a whole frame number"},
        {"1@5,2@5", "frame 5 does not come after frame 5"},
        {"1@5,2@4", "frame 4 does not come after frame 5"},
        {"hold:", "is not one VALUE@FRAME"},
    };
    for (const auto &[text, why] : cases) {
        SCOPED_TRACE(text);
        try {
            parse_keys(text);
            // Reached only when parse_keys returns. An exception of another type passes the
            // handler below and fails the test too.
            ADD_FAILURE() << "accepted";
        } catch (const UsageError &e) {
            // Only a fragment of the message is matched, so the text around it may change freely.
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
    }
}

// With burst, frame 1 is 100 * 1 / 12 = 8.33, giving 8, and frame 13 is 100 - 8.33 = 91.67, giving
// 92. Under hold a key's value lasts until the next key's own frame: 23 still gives 100 and 24
// gives 0.
TEST(Keyframes, LinearBetweenKeysRoundedHalfAwayFromZeroAndHeldOutside) {
    const std::vector<Key> burst{{0, 0}, {100, 12}, {0, 24}};
    const std::vector<Key> down{{-1, 0}, {-2, 2}};  // -1.5 at frame 1
    // The finished value is rounded, not the step from the first key: at frame 11 that is -3 + 0.5
    // = -2.5, giving -3, while rounding the step to 1 first would give -2.
    const std::vector<Key> across{{-3, 10}, {2, 20}};  // crosses zero: -0.5 at 15
    // Value equals frame all along this line, so the expected result is the frame itself. The
    // difference of the values is 4294967295, and multiplied by the frames elapsed near the end it
    // exceeds int64_t. The lowest value is written as a subtraction because 2147483648 does not
    // fit an int.
    const std::vector<Key> wide{{-2147483647 - 1, -2147483647 - 1}, {2147483647, 2147483647}};
    struct Case {
        const std::vector<Key> *keys;
        bool hold;
        int64_t frame;
        A_long value;
    };
    const Case cases[] = {
        {&burst, false, -5, 0},    {&burst, false, 0, 0},      {&burst, false, 1, 8},  // 8.33
        {&burst, false, 3, 25},    {&burst, false, 6, 50},     {&burst, false, 9, 75},
        {&burst, false, 12, 100},  {&burst, false, 13, 92},    {&burst, false, 18, 50},
        {&burst, false, 24, 0},    {&burst, false, 1000, 0},   {&burst, true, 11, 0},
        {&burst, true, 12, 100},   {&burst, true, 23, 100},    {&burst, true, 24, 0},
        {&down, false, 1, -2},     {&across, false, 15, -1},   {&across, false, 11, -3},  // -2.5
        {&across, false, 17, 1},   {&across, false, 19, 2},    {&across, false, 13, -2},  // -1.5, 1.5
        {&wide, false, 0, 0},      {&wide, false, -1, -1},     {&wide, false, 2147483646, 2147483646},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(value_at(*c.keys, c.hold, c.frame), c.value)
            << "frame " << c.frame << (c.hold ? " hold" : "") << " first key " << c.keys->front().value;
    }
    // Exact halves at both signs, the only places where the rounding rule shows.
    const std::vector<Key> halves{{0, 0}, {5, 2}};
    EXPECT_EQ(value_at(halves, false, 1), 3);  // 2.5
    // Tells the rule apart from adding a half and rounding down, which would turn -2.5 into -2.
    const std::vector<Key> negative_halves{{0, 0}, {-5, 2}};
    EXPECT_EQ(value_at(negative_halves, false, 1), -3);  // -2.5
}

// The same rule another way: the exact fraction v0 + (v1 - v0) * t / span,
// rounded by its remainder, for values and frames small enough for int64.
TEST(Keyframes, InterpolationMatchesTheExactFractionRounded) {
    // The fixed seed repeats the same draws on each run, so a failure can be reproduced.
    std::mt19937 random(12);
    // A gap of at least 1 keeps the two frames rising and the span, which is divided by below,
    // above zero.
    std::uniform_int_distribution<int64_t> value(-10000, 10000), gap(1, 400);
    for (int i = 0; i < 20000; ++i) {
        const Key a{static_cast<A_long>(value(random)), value(random)};
        const Key b{static_cast<A_long>(value(random)), a.frame + gap(random)};
        const int64_t span = b.frame - a.frame;
        const std::vector<Key> keys{a, b};
        // Both ends are included, so the keys' own values must come back exactly.
        for (int64_t t = 0; t <= span; ++t) {
            const int64_t n = int64_t{a.value} * span + (int64_t{b.value} - a.value) * t;
            int64_t expected = n / span;
            // Integer division drops the fraction towards zero and the remainder takes the sign of
            // n. For n = -5 and span = 2 the quotient is -2 and the remainder -1; twice its size
            // reaches the span, so the result moves to -3. The sign comes from n because the
            // quotient may be 0, as for n = -1.
            if (2 * std::abs(n % span) >= span) expected += n < 0 ? -1 : 1;
            ASSERT_EQ(value_at(keys, false, a.frame + t), expected) << a.value << "@" << a.frame << "," << b.value
                                                                     << "@" << b.frame << " at " << a.frame + t;
        }
    }
}

TEST(Presets, LinesCommentsAndKeys) {
    const std::vector<Setting> s = parse_preset(
        "# a look\n\nBlock Size = 24\r\n  RGB Split/Enable=on   # with a comment\nCorrupt Amount=0@0,100@12\n"
        "Seed Mode=Auto (frame)",
        "look.txt");
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].name, "Block Size");
    EXPECT_EQ(s[0].value, "24");
    EXPECT_EQ(s[0].origin, "look.txt:3");
    EXPECT_EQ(s[1].name, "RGB Split/Enable");
    EXPECT_EQ(s[1].value, "on");
    // Keys stay as text at this stage; parse_preset does not split them.
    EXPECT_EQ(s[2].value, "0@0,100@12");
    EXPECT_EQ(s[3].value, "Auto (frame)");
    EXPECT_EQ(s[3].origin, "look.txt:6");
    for (const char *bad : {"Block Size\n", "=3\n", "ok=1\njust words\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parse_preset(bad, "bad.txt"), UsageError);
    }
    try {
        parse_preset("Seed=1\n\nBlock Size 8\n", "bad.txt");
    } catch (const UsageError &e) {
        EXPECT_EQ(std::string(e.what()), "bad.txt:3: \"Block Size 8\": expected NAME=VALUE, as \"Block Size=32\"");
    }
}

// The saved text uses full choice names: h-str comes back as H-Strips and 2 as Auto (frame). The
// round trip is therefore judged by the resulting control values, not by comparing the settings'
// text.
TEST(Presets, SavedTextReadsBackToTheSameValuesAtEveryFrame) {
    auto fx = splintra::testing::load_effect();
    const std::vector<Setting> given{{"Corrupt Amount", "0@0,100@12,0@24"},
                                     {"Seed", "hold:7@0,19@6"},
                                     {"Block Shape", "h-str"},
                                     {"Noise/Enable", "on"},
                                     {"Seed Mode", "2"}};
    const std::string text = preset_text(*fx, given);
    // The newlines at both ends make each entry match a whole line. Block Size was not among the
    // given settings, yet it must be written as well.
    for (const char *line : {"\nCorrupt Amount=0@0,100@12,0@24\n", "\nSeed=hold:7@0,19@6\n", "\nBlock Shape=H-Strips\n",
                             "\nNoise/Enable=on\n", "\nSeed Mode=Auto (frame)\n", "\nBlock Size=16\n", "\n# Luma Gating\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    const std::vector<Setting> back = parse_preset(text, "saved.txt");
    EXPECT_EQ(back.size(), 36u);
    Options direct, saved;
    direct.settings = given;
    saved.settings = back;
    // A second effect keeps the two sets of values apart, so they can be compared after both are
    // applied.
    auto other = splintra::testing::load_effect();
    // Frames before, on, between and after the keys, including 6, where the held Seed changes from
    // 7 to 19.
    for (int64_t frame : {-1, 0, 3, 6, 7, 12, 19, 30}) {
        apply_settings(*fx, direct, frame);
        apply_settings(*other, saved, frame);
        for (const auto &p : fx->params()) {
            if (!p.is_control()) continue;
            EXPECT_EQ(fx->value(p.index), other->value(p.index)) << p.name << " at " << frame;
        }
    }
}

TEST(FriendlyNames, ChoicesByUniquePrefixCaseIgnored) {
    auto fx = splintra::testing::load_effect();
    struct Case {
        int index;
        const char *text;
        A_long value;
    };
    const Case cases[] = {
        {params::kSeedMode, "auto", params::kAutoFrame},     {params::kSeedMode, "AUTO (FRAME)", params::kAutoFrame},
        {params::kSeedMode, "m", params::kManual},           {params::kBlockShape, "h-str", params::kHStrips},
        {params::kBlockShape, "v", params::kVColumns},       {params::kBlockShape, "4", params::kMixed},
        {params::kFillPattern, "ch", params::kCheckerboard}, {params::kFillPattern, "Cr", params::kCross},
        {params::kOutputMode, "show", params::kShowMask},    {params::kFreezeMode, "freeze m", params::kFreezeMoving},
    };
    for (const Case &c : cases) EXPECT_EQ(control_value(*fx, c.index, c.text), c.value) << c.text;
    // An empty text is refused rather than taken as a prefix of every choice, and the number 0
    // names no choice although 4 does.
    const std::pair<int, const char *> refused[] = {
        {params::kFillPattern, "c"},  // Cross or Checkerboard
        {params::kFreezeMode, "freeze"},
        {params::kBlockShape, ""},
        {params::kBlockShape, "squares"},
        {params::kOutputMode, "0"},
    };
    for (const auto &[index, text] : refused) EXPECT_THROW(control_value(*fx, index, text), UsageError) << text;
}

// Names match whatever their case, so Seed and SEED are one control and four settings resolve to
// three. Seed is mentioned first but comes second in the result, so callers cannot rely on the
// order of first mention.
TEST(FriendlyNames, LaterSettingsOfAControlReplaceEarlierOnes) {
    auto fx = splintra::testing::load_effect();
    const auto resolved =
        resolve_settings(*fx, {{"Seed", "3"}, {"block size", "8"}, {"SEED", "0@0,10@10"}, {"Noise/Enable", "on@4"}});
    ASSERT_EQ(resolved.size(), 3u);
    EXPECT_EQ(resolved[0].index, params::kBlockSize);
    EXPECT_EQ(resolved[1].index, params::kSeed);
    // The later setting replaces the earlier one whole: both keys come from 0@0,10@10 and the
    // plain 3 is gone.
    EXPECT_EQ(resolved[1].keys.size(), 2u);
    EXPECT_FALSE(resolved[1].hold);
    EXPECT_TRUE(resolved[2].hold);  // a checkbox has nothing between off and on
}

}  // namespace
