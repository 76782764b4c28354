// The adapters' conversions between hosts' RGBA pictures and the effect's
// worlds: each sample against host::rescale, the channel order, and whole
// pictures in both row orders with padded rows on a pool.
#include "host/pixels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/scale.h"
#include "host/world.h"

namespace splintra::host {
namespace {

// Pixel x carries the four consecutive samples 4x to 4x + 3, so pixel 2 holds 8, 9, 10 and 11, and
// the 16384 pixels together cover each 16-bit value once. The way in is held to rescale exactly;
// the way back may be one step off, because two neighbouring 16-bit values can land on the same
// deep value.
TEST(Pixels, EverySixteenBitSampleRescalesAndComesBackWithinOneStep) {
    constexpr int32_t n = 65536 / 4;  // one pixel for four samples
    std::vector<uint16_t> host(65536), back(65536);
    for (uint32_t v = 0; v < 65536; ++v) host[v] = static_cast<uint16_t>(v);
    std::vector<PF_Pixel16> world(n);
    rgba16_to_world(host.data(), world.data(), n);
    world_to_rgba16(world.data(), back.data(), n);
    for (int32_t x = 0; x < n; ++x) {
        const uint16_t *rgba = &host[4 * static_cast<std::size_t>(x)];
        const PF_Pixel16 &p = world[static_cast<std::size_t>(x)];
        EXPECT_EQ(p.red, rescale(rgba[0], kMax16, kMaxDeep));
        EXPECT_EQ(p.green, rescale(rgba[1], kMax16, kMaxDeep));
        EXPECT_EQ(p.blue, rescale(rgba[2], kMax16, kMaxDeep));
        EXPECT_EQ(p.alpha, rescale(rgba[3], kMax16, kMaxDeep));
    }
    // v is unsigned, so without the cast the difference would be unsigned too and a sample that
    // came back one too low could not show as -1. The assertion ends the test at the first bad
    // value instead of printing thousands.
    for (uint32_t v = 0; v < 65536; ++v) ASSERT_LE(std::abs(int{back[v]} - int(v)), 1) << v;
}

// Every deep value, and the ones above the ceiling a world might still hold.
TEST(Pixels, EveryDeepValueRescalesAndComesBackExactly) {
    std::vector<PF_Pixel16> world;
    // The counter is wider than the samples: a 16-bit one could never exceed 65535 and the loop
    // would not end.
    for (uint32_t v = 0; v <= 65535; ++v) {
        const auto c = static_cast<A_u_short>(v);
        // The same value in all four channels lets each channel meet each value, which the packed
        // samples of the test above do not do.
        world.push_back({c, c, c, c});
    }
    const auto n = static_cast<int32_t>(world.size());
    std::vector<uint16_t> host(4 * world.size());
    std::vector<PF_Pixel16> back(world.size());
    world_to_rgba16(world.data(), host.data(), n);
    rgba16_to_world(host.data(), back.data(), n);
    for (uint32_t v = 0; v <= 65535; ++v) {
        for (std::size_t c = 0; c < 4; ++c) {
            ASSERT_EQ(host[4 * v + c], rescale(v, kMaxDeep, kMax16)) << v;
        }
        // The export is compared with rescale for the whole 16-bit range, but the return trip only
        // up to the ceiling, the range a deep channel is meant to hold. One channel is enough
        // here, since the loop above has just found the four host samples equal.
        if (v <= kMaxDeep) {
            ASSERT_EQ(back[v].green, v);
        }
    }
}

// to_world turns whole rows 16 bytes at a time and streams them into the
// world: against the row functions, for every 16-bit pattern in every
// channel (deep values above the ceiling; as float words every kind of
// float, infinities and NaNs among them), in world rows starting at each
// 4-byte step past a 16-byte boundary.
TEST(Pixels, WholePicturesEqualTheRowFunctions) {
    std::vector<std::byte> row(2 * 65536 * 4);
    for (uint32_t i = 0; i < 65536 * 4; ++i) {
        // Multiplying by an odd number is one-to-one modulo 65536, so each run of 65536 words
        // holds each pattern once: word 1 is 40503 and word 2 is 81006 - 65536 = 15470. Overflow
        // of the 32-bit product does no harm, as only its low 16 bits are kept.
        const auto v = static_cast<uint16_t>(i * 40503u);  // an odd factor: every pattern, scattered
        std::memcpy(&row[2 * i], &v, 2);
    }
    // The world's rows are 4 bytes longer than a multiple of 16, so each row starts 4 bytes
    // further past a 16-byte boundary than the one before. Four rows therefore meet all four
    // offsets; with fewer, some would go untested.
    constexpr int32_t kRows = 4;
    std::vector<std::byte> picture;
    for (int32_t y = 0; y < kRows; ++y) picture.insert(picture.end(), row.begin(), row.end());
    const HostRows rows{picture.data(), static_cast<std::ptrdiff_t>(row.size())};
    for (const PixelDepth depth : {PixelDepth::Eight, PixelDepth::Deep, PixelDepth::Float}) {
        SCOPED_TRACE(static_cast<int>(depth));
        // The same 524288 bytes are read at each depth, as 131072 pixels of 4 bytes, 65536 of 8 or
        // 32768 of 16.
        const auto width = static_cast<int32_t>(row.size()) / pixel_bytes(depth);
        World world(width, kRows, depth, width * pixel_bytes(depth) + 4);
        to_world(rows, world.def(), depth, {});
        // The picture repeats a single row, so one converted row is the answer for all of them.
        std::vector<std::byte> want(row.size());
        if (depth == PixelDepth::Eight)
            rgba8_to_world(reinterpret_cast<const uint8_t *>(row.data()), reinterpret_cast<PF_Pixel *>(want.data()), width);
        else if (depth == PixelDepth::Deep)
            rgba16_to_world(reinterpret_cast<const uint16_t *>(row.data()), reinterpret_cast<PF_Pixel16 *>(want.data()),
                            width);
        else
            rgbaf_to_world(reinterpret_cast<const float *>(row.data()), reinterpret_cast<PF_PixelFloat *>(want.data()),
                           width);
        for (int32_t y = 0; y < kRows; ++y) {
            SCOPED_TRACE(::testing::Message() << "row " << y << " at " << reinterpret_cast<std::uintptr_t>(world.row(y)) % 16);
            // Comparing bytes rather than floats matters: a NaN is unequal to itself, and 0.0
            // equals -0.0 although their bits differ.
            ASSERT_EQ(std::memcmp(world.row(y), want.data(), want.size()), 0);
        }
    }
}

TEST(Pixels, EightBitChannelsKeepTheirValuesInTheirPlaces) {
    std::vector<uint8_t> host(4 * 256), back(4 * 256);
    // The channels stay 64 apart modulo 256, so no two samples of a pixel are equal and a swapped
    // pair shows. For v = 200 they are 200, 8, 72 and 136.
    for (uint32_t v = 0; v < 256; ++v)
        for (uint32_t c = 0; c < 4; ++c) host[4 * v + c] = static_cast<uint8_t>(v + 64 * c);
    std::vector<PF_Pixel> world(256);
    rgba8_to_world(host.data(), world.data(), 256);
    world_to_rgba8(world.data(), back.data(), 256);
    for (std::size_t v = 0; v < 256; ++v) {
        EXPECT_EQ(world[v].red, host[4 * v]);
        EXPECT_EQ(world[v].green, host[4 * v + 1]);
        EXPECT_EQ(world[v].blue, host[4 * v + 2]);
        EXPECT_EQ(world[v].alpha, host[4 * v + 3]);
    }
    EXPECT_EQ(back, host);
    // In place, as the frei0r filter turns its output.
    std::memcpy(back.data(), world.data(), back.size());
    // Source and destination are the same bytes, so the conversion must have read a sample before
    // it writes over it.
    world_to_rgba8(reinterpret_cast<const PF_Pixel *>(back.data()), back.data(), 256);
    EXPECT_EQ(back, host);
}

// Whole pictures: odd widths, padded rows on both sides, top-down and
// bottom-up, every depth, on a pool and on this thread; padding untouched.
// On the pool as well, so the thread sanitizer's stage runs it.
TEST(PixelsThreads, WholePicturesInBothRowOrdersLeavePaddingAlone) {
    // One pool serves the 36 threaded cases; the other 36 run the same pictures without it.
    ThreadPool pool(3);
    for (const PixelDepth depth : {PixelDepth::Eight, PixelDepth::Deep, PixelDepth::Float})
        for (const int32_t width : {1, 7, 33})
            for (const int32_t height : {1, 70})
                for (const bool bottom_up : {false, true})
                    for (const bool threaded : {false, true}) {
                        SCOPED_TRACE(::testing::Message() << "depth " << static_cast<int>(depth) << " width " << width
                                                          << " height " << height << " bottom-up " << bottom_up);
                        const bool deep = depth == PixelDepth::Deep;
                        const std::size_t sample = static_cast<std::size_t>(pixel_bytes(depth)) / 4, pixel = 4 * sample;
                        // The padding is five samples, one pixel and one sample more, so a row
                        // step counted in whole pixels would miss the next row. Seven deep pixels
                        // take 56 bytes and the row 66.
                        const std::ptrdiff_t host_rowbytes = static_cast<std::ptrdiff_t>(width * pixel + 5 * sample);
                        std::vector<std::byte> picture(static_cast<std::size_t>(host_rowbytes * height));
                        // The first term alone would repeat after 256 bytes; adding i / 251 shifts
                        // the pattern, so that rows or pixels taken from the wrong place are
                        // likely to differ.
                        for (std::size_t i = 0; i < picture.size(); ++i)
                            picture[i] = static_cast<std::byte>(i * 37 + i / 251);
                        const std::vector<std::byte> original = picture;
                        // For a bottom-up picture, row 0 is the last one in memory and the stride
                        // is negative. With 70 rows, row 0 lies 69 strides in and row 69 at the
                        // start of the buffer.
                        std::byte *top = bottom_up ? picture.data() + (height - 1) * host_rowbytes : picture.data();
                        const HostRows rows{top, bottom_up ? -host_rowbytes : host_rowbytes};
                        World world(width, height, depth, static_cast<int32_t>(width * pixel + 12));
                        // The filler has to go in before the conversion, since the check after
                        // each row expects to find it still in the world's 12 padding bytes.
                        std::memset(world.bytes(), 0xA5, world.size_bytes());
                        const RowSpread spread = threaded ? spread_on(pool) : RowSpread{};

                        to_world(rows, world.def(), depth, spread);
                        for (int32_t y = 0; y < height; ++y) {
                            const std::byte *h = rows.row(y);
                            for (int32_t x = 0; x < width; ++x) {
                                const std::byte *px = h + x * static_cast<int32_t>(pixel);
                                if (depth == PixelDepth::Float) {
                                    uint32_t s[4], w[4];  // the bits, NaN patterns included
                                    std::memcpy(s, px, 16);
                                    std::memcpy(w, &world.px32(x, y), 16);
                                    // The world's pixel leads with alpha while the host's ends
                                    // with it, so word 0 matches sample 3 and words 1 to 3 match
                                    // samples 0 to 2.
                                    ASSERT_EQ(w[0], s[3]);
                                    for (int c = 0; c < 3; ++c) ASSERT_EQ(w[c + 1], s[c]);
                                } else if (deep) {
                                    uint16_t s[4];
                                    std::memcpy(s, px, 8);
                                    const PF_Pixel16 &p = world.px16(x, y);
                                    ASSERT_EQ(p.red, rescale(s[0], kMax16, kMaxDeep));
                                    ASSERT_EQ(p.green, rescale(s[1], kMax16, kMaxDeep));
                                    ASSERT_EQ(p.blue, rescale(s[2], kMax16, kMaxDeep));
                                    ASSERT_EQ(p.alpha, rescale(s[3], kMax16, kMaxDeep));
                                } else {
                                    const PF_Pixel &p = world.px8(x, y);
                                    ASSERT_EQ(p.red, std::to_integer<uint8_t>(px[0]));
                                    ASSERT_EQ(p.green, std::to_integer<uint8_t>(px[1]));
                                    ASSERT_EQ(p.blue, std::to_integer<uint8_t>(px[2]));
                                    ASSERT_EQ(p.alpha, std::to_integer<uint8_t>(px[3]));
                                }
                            }
                            for (int32_t b = width * static_cast<int32_t>(pixel); b < world.rowbytes(); ++b)
                                ASSERT_EQ(world.row(y)[b], std::byte{0xA5});
                        }

                        // This writes back over the buffer the world was filled from, which is why
                        // the comparisons below need the copy taken earlier.
                        from_world(world.def(), depth, rows, spread);
                        if (!deep) {
                            // The whole buffer is compared, so this covers the host's padding as
                            // well as its pixels.
                            EXPECT_EQ(picture, original);  // 8-bit and float come back exactly
                            continue;
                        }
                        for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
                            for (std::size_t b = 0; b < static_cast<std::size_t>(host_rowbytes); b += 2) {
                                uint16_t now, was;
                                std::memcpy(&now, &picture[y * host_rowbytes + b], 2);
                                std::memcpy(&was, &original[y * host_rowbytes + b], 2);
                                // b is a byte offset within the row. For seven deep pixels, bytes
                                // 0 to 55 are samples that may move one step, and 56 to 65 are
                                // padding that must not change at all.
                                if (b < width * pixel)
                                    ASSERT_LE(std::abs(int{now} - int{was}), 1);
                                else
                                    ASSERT_EQ(now, was);  // the host's padding
                            }
                    }
}

}  // namespace
}  // namespace splintra::host
