// The host core's one reading of control values as text, which the command
// line, presets, the frei0r filter's popups and the tests all go through:
// what each kind of control takes, and the whole message of what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "host/effect.h"
#include "tests/test_support.h"

namespace splintra::testing {
namespace {

TEST(ControlValue, EachKindTakesItsWordsAndNamesTheControlAndRangeWhenNot) {
    const auto fx = load_effect();
    struct Case {
        const char *control, *text;
        std::variant<A_long, const char *> expected;  // the value, or the whole message
    };
    const Case cases[] = {
        {"Block Size", "8", 8},
        {"Block Size", "+256", 256},
        {"Block Size", " 2 ", 2},
        {"Red Offset X", "-200", -200},
        {"Block Size", "8.5", "\"Block Size\": \"8.5\" is not a whole number (valid range 2 to 256)"},
        {"Block Size", "", "\"Block Size\": \"\" is not a whole number (valid range 2 to 256)"},
        {"Block Size", "1", "\"Block Size\": 1 is outside the valid range 2 to 256"},
        {"Red Offset X", "-201", "\"Red Offset X\": -201 is outside the valid range -200 to 200"},
        {"Seed", "99999999999", "\"Seed\": \"99999999999\" is not a whole number (valid range 0 to 9999)"},
        {"Invert", "ON", 1},
        {"Invert", "true", 1},
        {"Invert", "1", 1},
        {"Invert", "Off", 0},
        {"Invert", "false", 0},
        {"Invert", "0", 0},
        {"Noise/Enable", "yes", "\"Noise/Enable\": \"yes\" is not on, off, true, false, 1 or 0"},
        {"Fill Pattern", "Scatter", 7},
        {"Fill Pattern", "cHECKERBOARD", 4},
        {"Fill Pattern", "3", 3},
        {"Fill Pattern", "sc", 7},
        {"Seed Mode", "auto", 2},
        {"Block Shape", "h-str", 2},
        {"Fill Pattern", "c", "\"Fill Pattern\": \"c\" could be any of 2 \"Cross\", 4 \"Checkerboard\""},
        {"Output Mode", "4",
         "\"Output Mode\": \"4\" is not one of 1 \"Normal\", 2 \"Show Mask\", 3 \"Corrupt Only\""},
        {"Temporal Freeze/Mode", "Freeze",
         "\"Mode\": \"Freeze\" could be any of 1 \"Freeze Static\", 2 \"Freeze Moving\""},
        {"Block Selection", "", "\"Block Selection\": \"\" is not one of 1 \"Classic\", 2 \"Even\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.control) + " = \"" + c.text + "\"");
        const int index = fx->find(c.control);
        if (const auto *v = std::get_if<A_long>(&c.expected)) {
            EXPECT_EQ(fx->parse(index, c.text), *v);
            continue;
        }
        try {
            fx->parse(index, c.text);
            ADD_FAILURE() << "taken";
        } catch (const host::ValueError &e) {
            EXPECT_EQ(std::string(e.what()), std::get<const char *>(c.expected));
        }
    }
}

// Setting by name reads the text the same way and changes nothing when refused.
TEST(ControlValue, SetByNameStoresTheParsedValueAndKeepsTheOldOneOnARefusal) {
    const auto fx = load_effect();
    fx->set("Seed Mode", "auto");
    EXPECT_EQ(fx->value("Seed Mode"), 2);
    EXPECT_THROW(fx->set("Seed Mode", "sometimes"), host::ValueError);
    EXPECT_EQ(fx->value("Seed Mode"), 2);
}

}  // namespace
}  // namespace splintra::testing
