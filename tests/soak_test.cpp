// Ten thousand renders through the headless host, of varied sizes, depths,
// row paddings, settings and times: resident memory stays flat once every
// combination has run, so nothing a render allocates outlives it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

long resident_bytes() {
    long pages = 0, resident = 0;
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? resident * ::sysconf(_SC_PAGESIZE) : -1;
}

TEST(Soak, TenThousandRendersKeepResidentMemoryFlat) {
    struct Size {
        int32_t width, height, padding;  // padding in pixels at the end of each row
    };
    const Size sizes[] = {{1, 1, 0}, {17, 9, 3}, {64, 48, 0}, {130, 77, 1}, {3, 150, 0}, {257, 31, 2}, {96, 96, 0}};
    const std::vector<std::vector<std::string>> looks = {
        {},
        {"Block Size=4", "Corrupt Amount=90", "Block Shape=Mixed", "Fill Pattern=Scatter", "Edge Decay=50",
         "RGB Split/Enable=on", "Red Offset X=7", "Blue Offset Y=-5", "Noise/Enable=on", "Chromatic Noise=30",
         "Seed Mode=Auto (frame)"},
        {"Output Mode=Show Mask", "Global Pixelate=on", "Global Pix Size=3", "Opacity=60"},
        {"Output Mode=Corrupt Only", "Temporal Freeze/Enable=on", "Pixelate Blocks=70", "Block Jitter=80",
         "Threshold=40", "Feather=20", "Invert=on", "Fill Pattern=Outline"},
        {"Corruption/Enable=off", "Noise/Enable=on", "Luminance Noise=100"},
    };
    auto fx = splintra::testing::load_effect();
    std::vector<splintra::host::World> sources;
    for (const bool deep : {false, true})
        for (const Size &s : sizes) {
            sources.emplace_back(s.width, s.height, deep, (s.width + s.padding) * (deep ? 8 : 4));
            splintra::testing::fill_busy(sources.back(), static_cast<uint32_t>(sources.size()));
        }

    constexpr int kRenders = 10000, kWarmUp = 2000;
    long warm = 0, highest = 0;
    resident_bytes();  // whatever reading it costs the first time is paid before the warm-up ends
    for (int i = 0; i < kRenders; ++i) {
        const splintra::host::World &src = sources[static_cast<std::size_t>(i) % sources.size()];
        fx->reset_to_defaults();
        for (const std::string &s : looks[static_cast<std::size_t>(i / 3) % looks.size()]) {
            const auto eq = s.find('=');
            fx->set(s.substr(0, eq), s.substr(eq + 1));
        }
        splintra::host::World dst(src.width(), src.height(), src.deep(), src.rowbytes());
        ASSERT_EQ(fx->render(src, dst, i, 1 + i % 3, 25), PF_Err_NONE) << "render " << i;
        if (i + 1 == kWarmUp) warm = resident_bytes();
        if (i + 1 > kWarmUp && (i + 1) % 500 == 0) highest = std::max(highest, resident_bytes());
    }
    // AddressSanitizer holds freed memory back on purpose, so there resident
    // memory says nothing; it and LeakSanitizer watch the renders instead.
    if (kAddressSanitizer) return;
    ASSERT_GT(warm, 0);
    // Keeping 16 bytes per render would add more than this over the renders after warm-up.
    EXPECT_LE(highest - warm, 128 * 1024) << "resident memory grew from " << warm << " to " << highest << " bytes";
}

}  // namespace
