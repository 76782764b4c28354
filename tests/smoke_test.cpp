/*
 * Renders one small 8-bit world with the effect's default settings and expects no error.
 */
#include <gtest/gtest.h>

#include "tests/test_support.h"

TEST(Smoke, DefaultsRenderThroughTheHost) {
    auto fx = splintra::testing::load_effect();
    splintra::host::World src(8, 8, false), dst(8, 8, false);
    splintra::testing::fill_busy(src);
    EXPECT_EQ(fx->render(src, dst), PF_Err_NONE);
}
