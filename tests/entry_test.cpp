// EffectMain as the host sees it: dispatch, about, global set-up, and the
// guard that turns a refused suite into the command's result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "host/headless_host.h"

using splintra::host::HostServices;
using splintra::host::Library;

namespace {

// Repeated over a 32-bit field this reads 0xA5A5A5A5, the value later tests expect in fields the
// plug-in must leave alone.
constexpr unsigned char kPoison = 0xA5;

// Overwrites the raw bytes of the object, so T has to be a plain struct that needs no constructor.
template <class T>
T poisoned() {
    T t;
    std::memset(&t, kPoison, sizeof t);
    return t;
}

// Checks byte by byte, so a write to any field shows, unless it happens to store 0xA5 again.
template <class T>
bool untouched(const T &t) {
    const auto *p = reinterpret_cast<const unsigned char *>(&t);
    for (std::size_t i = 0; i < sizeof t; ++i)
        if (p[i] != kPoison) return false;
    return true;
}

// GoogleTest builds a new fixture for each test, so a suite refused or left outstanding in one
// cannot affect another.
struct EntryTest : ::testing::Test {
    Library library{SPLINTRA_PLUGIN_PATH};
    HostServices services;
};

}  // namespace

TEST_F(EntryTest, UnhandledSelectorsSucceedAndTouchNothing) {
    // The entry point is called directly with poisoned input, so no pointer in it is usable: an
    // unhandled selector has to return before following any.
    for (PF_Cmd cmd : {2, 3, 5, 6, 9, 10, 12, 24, 100, -1}) {
        auto in = poisoned<PF_InData>();
        auto out = poisoned<PF_OutData>();
        auto param = poisoned<PF_ParamDef>();
        auto world = poisoned<PF_LayerDef>();
        PF_ParamDef *params[] = {&param};
        EXPECT_EQ(library.entry()(cmd, &in, &out, params, &world, nullptr), PF_Err_NONE) << cmd;
        EXPECT_TRUE(untouched(in) && untouched(out) && untouched(param) && untouched(world)) << cmd;
    }
}

TEST_F(EntryTest, GlobalSetupWritesExactlyVersionAndFlags) {
    PF_InData in = services.in_data();
    auto out = poisoned<PF_OutData>();
    // Starts nonzero, so the 0 expected below can only come from a write.
    out.out_flags2 = 0x7FFF;
    ASSERT_EQ(services.call(library.entry(), PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, nullptr),
              PF_Err_NONE);
    EXPECT_EQ(out.my_version, 0x00388400u);
    EXPECT_EQ(out.out_flags, (1 << 6) | (1 << 8) | (1 << 10) | (1 << 25));
    EXPECT_EQ(out.out_flags2, 0);
    // Still the poison pattern: set-up leaves the parameter count alone.
    EXPECT_EQ(out.num_params, static_cast<A_long>(0xA5A5A5A5u));
    EXPECT_EQ(static_cast<unsigned char>(out.return_msg[0]), kPoison);
    EXPECT_EQ(services.outstanding_suites(), 0);
}

TEST_F(EntryTest, AboutWritesTheTextAndReleasesTheSuite) {
    PF_InData in = services.in_data();
    auto out = poisoned<PF_OutData>();
    ASSERT_EQ(services.call(library.entry(), PF_Cmd_ABOUT, &in, &out, nullptr, nullptr), PF_Err_NONE);
    const char expected[] = "Splintra v7.1\nBlock corruption & glitch effect\nTolvane Edition";
    EXPECT_EQ(std::memcmp(out.return_msg, expected, sizeof expected), 0)  // terminator included
        << out.return_msg;
    EXPECT_EQ(services.outstanding_suites(), 0);
    EXPECT_EQ(out.my_version, 0xA5A5A5A5u);
}

TEST_F(EntryTest, AboutWithoutTheTextSuiteFailsAndLeavesTheMessage) {
    struct Case {
        const char *what;
        bool null_basic_suite;
    };
    // Each round breaks one thing only: first the suite is refused with the basic suite present,
    // then the pointer is null with refusal switched off again.
    for (const Case c : {Case{"suite refused", false}, Case{"no basic suite", true}}) {
        services.refuse_ansi_suite = !c.null_basic_suite;
        PF_InData in = services.in_data();
        if (c.null_basic_suite) in.pica_basicP = nullptr;
        auto out = poisoned<PF_OutData>();
        EXPECT_EQ(services.call(library.entry(), PF_Cmd_ABOUT, &in, &out, nullptr, nullptr),
                  PF_Err_BAD_CALLBACK_PARAM)
            << c.what;
        EXPECT_TRUE(untouched(out)) << c.what;
        EXPECT_EQ(services.outstanding_suites(), 0) << c.what;
    }
}

TEST(EntryStandalone, LibraryLoadFailureNamesTheFile) {
    try {
        Library missing("/nonexistent/Splintra.so");
        FAIL() << "loaded a missing file";
    } catch (const splintra::host::HostError &e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/Splintra.so"), std::string::npos);
    }
}

// Frame-sized worlds get mappings of their own (huge pages where the system
// allows): each must start zeroed, hold all its bytes, and stay apart from
// the next, whatever the alignment trimming did.
TEST(EntryStandalone, LargeWorldsAreZeroedWritableAndSeparate) {
    using splintra::host::World;
    // The second world is deep: 1999 pixels of 8 bytes make 15992, so rows of 16004 bytes carry 12
    // bytes of padding.
    World a(2000, 1200, false), b(1999, 1201, true, 16004);
    for (World *w : {&a, &b}) {
        const std::byte *bytes = w->bytes();
        // Zero bytes are counted over the whole buffer, padding included, and before either world
        // is written.
        EXPECT_EQ(std::count(bytes, bytes + w->size_bytes(), std::byte{0}),
                  static_cast<std::ptrdiff_t>(w->size_bytes()));
    }
    // Both fills come before the checks: if the buffers overlapped, the second fill could replace
    // bytes of the first.
    std::memset(a.bytes(), 0xAB, a.size_bytes());
    std::memset(b.bytes(), 0xCD, b.size_bytes());
    EXPECT_EQ(a.bytes()[a.size_bytes() - 1], std::byte{0xAB});
    EXPECT_EQ(a.bytes()[0], std::byte{0xAB});
    // The last pixel of the last row, where both bytes of the 16-bit channel must hold the fill.
    EXPECT_EQ(b.px16(1998, 1200).alpha, 0xCDCD);
    EXPECT_EQ(b.bytes()[0], std::byte{0xCD});
}
