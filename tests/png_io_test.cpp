// PNG files in and out: every layout a file can hold comes in as straight
// RGBA at 8 or 16 bits, and what is written reads back as it was.
#include <gtest/gtest.h>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <optional>
#include <vector>

#include "cli/errors.h"
#include "cli/media_files.h"
#include "tests/cli_support.h"

namespace {

using splintra::cli::Image;
using splintra::cli::read_image;
using splintra::cli::write_image;
using splintra::testing::ScratchFolder;

// A picture in a file's own layout: samples in file channel order, one
// number per sample whatever the bit depth.
struct RawPng {
    const char *what;
    int bit_depth, color_type;
    bool interlaced = false;
    // Besides the colours, the number of entries limits the sample values, so that no pixel names
    // an entry that is not there.
    std::vector<png_color> palette = {};
    // May be shorter than the palette; the entries past its end are opaque.
    std::vector<png_byte> palette_alpha = {};  // tRNS of a palette picture
    // Given at the file's own bit depth and matched against the raw samples, before any scaling to
    // 8 bits.
    std::optional<png_color_16> key = {};      // tRNS of a gray or RGB picture
};

// An odd width leaves the low bit depths with a partly filled last byte: five 2-bit samples take
// 10 bits of 2 bytes.
constexpr int kW = 5, kH = 3;

int channels_of(int color_type) {
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY: case PNG_COLOR_TYPE_PALETTE: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        default: return 4;
    }
}

// Depends only on the layout, so the writer, the expected picture and rgb_key can each call it and
// get the same numbers.
std::vector<uint32_t> raw_samples(const RawPng &p) {
    const uint32_t levels = p.color_type == PNG_COLOR_TYPE_PALETTE ? p.palette.size() : 1u << p.bit_depth;
    std::vector<uint32_t> s;
    // The product wraps at 32 bits, and the shift drops its low bits before the remainder is
    // taken. At 8 bits the first three samples are 0, 243 and 230.
    for (uint32_t i = 0; i < uint32_t{kW} * kH * channels_of(p.color_type); ++i) s.push_back((i * 2654435761u >> 7) % levels);
    return s;
}

std::vector<png_byte> packed_rows(const RawPng &p, const std::vector<uint32_t> &s) {
    const int per_row = kW * channels_of(p.color_type);
    // Each row starts on a new byte, so its bits are rounded up: 5 bits make 1 byte, 10 bits make
    // 2.
    const std::size_t row_bytes = (static_cast<std::size_t>(per_row) * p.bit_depth + 7) / 8;
    // The bytes must start at zero, because samples below 16 bits are merged in with OR.
    std::vector<png_byte> bytes(row_bytes * kH);
    for (int y = 0; y < kH; ++y)
        for (int i = 0; i < per_row; ++i) {
            const uint32_t v = s[static_cast<std::size_t>(y * per_row + i)];
            png_byte *row = bytes.data() + row_bytes * y;
            if (p.bit_depth == 16) {
                // PNG stores 16-bit samples high byte first, whatever the machine's own order.
                row[2 * i] = static_cast<png_byte>(v >> 8);
                row[2 * i + 1] = static_cast<png_byte>(v);
            } else {
                const int bit = i * p.bit_depth;  // most significant bits first
                // With 2-bit samples, i = 3 begins at bit 6 and is shifted by 0 into byte 0; i = 4
                // begins at bit 8 and is shifted by 6 into byte 1. Depths of 1, 2, 4 and 8 divide
                // a byte, so no sample straddles two.
                row[bit / 8] |= static_cast<png_byte>(v << (8 - p.bit_depth - bit % 8));
            }
        }
    return bytes;
}

bool encode(std::FILE *f, const RawPng &p, std::vector<png_bytep> &rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, so this must precede the calls that write. The
    // jump runs no destructors, so no object that needs one may be created between here and the
    // end of the function.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, kW, kH, p.bit_depth, p.color_type,
                 p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette goes in before its transparency, and both before png_write_info, which writes
    // them out ahead of the pixels.
    if (!p.palette.empty()) png_set_PLTE(png, info, p.palette.data(), static_cast<int>(p.palette.size()));
    if (!p.palette_alpha.empty())
        png_set_tRNS(png, info, p.palette_alpha.data(), static_cast<int>(p.palette_alpha.size()), nullptr);
    if (p.key) png_set_tRNS(png, info, nullptr, 0, &*p.key);
    png_write_info(png, info);
    // Takes whole rows even for an interlaced picture, since libpng makes the Adam7 passes itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void write_raw_png(const std::string &path, const RawPng &p) {
    std::vector<png_byte> bytes = packed_rows(p, raw_samples(p));
    std::vector<png_bytep> rows;
    // The row pointers lead into bytes, which must stay alive and unresized until encode returns.
    for (int y = 0; y < kH; ++y) rows.push_back(bytes.data() + bytes.size() / kH * y);
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // An expectation rather than an assertion, so the file is still closed when encoding fails.
    EXPECT_TRUE(encode(f, p, rows));
    std::fclose(f);
}

// What the reader must make of the raw samples: RGBA, low bit depths scaled to 8.
std::vector<uint16_t> expected_rgba(const RawPng &p) {
    const std::vector<uint32_t> s = raw_samples(p);
    const int bits = std::max(8, p.bit_depth);
    const uint32_t top = (1u << bits) - 1;
    // The division is exact: a 1-bit sample is multiplied by 255, a 2-bit one by 85 and a 4-bit
    // one by 17, so the highest level becomes 255.
    auto scaled = [&](uint32_t v) { return static_cast<uint16_t>(p.bit_depth < 8 ? v * 255 / ((1u << p.bit_depth) - 1) : v); };
    const int n = channels_of(p.color_type);
    std::vector<uint16_t> out;
    for (std::size_t px = 0; px < std::size_t{kW} * kH; ++px) {
        const uint32_t *v = &s[px * n];
        uint16_t r, g, b, a = static_cast<uint16_t>(top);
        if (p.color_type == PNG_COLOR_TYPE_PALETTE) {
            r = p.palette[v[0]].red, g = p.palette[v[0]].green, b = p.palette[v[0]].blue;
            // With alphas {0, 128}, index 0 gives 0, index 1 gives 128, and indices 2 and 3 keep
            // the opaque 255.
            if (v[0] < p.palette_alpha.size()) a = p.palette_alpha[v[0]];
        } else if (n <= 2) {
            r = g = b = scaled(v[0]);
            if (n == 2) a = static_cast<uint16_t>(v[1]);
            // FFmpeg's decoder honours a transparent gray level from 8 bits up only.
            if (p.key && v[0] == p.key->gray && p.bit_depth >= 8) a = 0;
        } else {
            r = static_cast<uint16_t>(v[0]), g = static_cast<uint16_t>(v[1]), b = static_cast<uint16_t>(v[2]);
            if (n == 4) a = static_cast<uint16_t>(v[3]);
            // All three samples must match; a pixel that shares only one or two with the key stays
            // opaque.
            if (p.key && v[0] == p.key->red && v[1] == p.key->green && v[2] == p.key->blue) a = 0;
        }
        out.insert(out.end(), {r, g, b, a});
    }
    return out;
}

png_color_16 gray_key(uint16_t gray) {
    png_color_16 k{};
    k.gray = gray;
    return k;
}

png_color_16 rgb_key(const RawPng &p) {  // the colour of the first pixel, so the key is hit
    const std::vector<uint32_t> s = raw_samples(p);
    png_color_16 k{};
    k.red = static_cast<png_uint_16>(s[0]), k.green = static_cast<png_uint_16>(s[1]), k.blue = static_cast<png_uint_16>(s[2]);
    return k;
}

TEST(PngRead, EveryLayoutArrivesAsStraightRgba) {
    // Four entries are just what a 2-bit index can name, so the same palette serves the 2-bit and
    // the 8-bit case.
    const std::vector<png_color> palette{{10, 20, 30}, {200, 100, 0}, {0, 255, 128}, {77, 77, 77}};
    std::vector<RawPng> cases{
        {"gray 8", 8, PNG_COLOR_TYPE_GRAY},
        {"gray 16", 16, PNG_COLOR_TYPE_GRAY},
        {"gray 1", 1, PNG_COLOR_TYPE_GRAY},
        {"gray 2", 2, PNG_COLOR_TYPE_GRAY},
        {"gray 4 with a transparent level", 4, PNG_COLOR_TYPE_GRAY, false, {}, {}, gray_key(3)},
        {"gray 8 with a transparent level", 8, PNG_COLOR_TYPE_GRAY, false, {}, {}, gray_key(0)},
        {"gray+alpha 8", 8, PNG_COLOR_TYPE_GRAY_ALPHA},
        {"gray+alpha 16", 16, PNG_COLOR_TYPE_GRAY_ALPHA},
        {"RGB 8", 8, PNG_COLOR_TYPE_RGB},
        {"RGB 16", 16, PNG_COLOR_TYPE_RGB},
        {"RGBA 8", 8, PNG_COLOR_TYPE_RGBA},
        {"RGBA 16 interlaced", 16, PNG_COLOR_TYPE_RGBA, true},
        {"palette 8 with alpha for two entries", 8, PNG_COLOR_TYPE_PALETTE, false, palette, {0, 128}},
        {"palette 2", 2, PNG_COLOR_TYPE_PALETTE, false, palette},
    };
    RawPng keyed{"RGB 16 with a transparent colour", 16, PNG_COLOR_TYPE_RGB};
    // Set after the layout is built, because the key is taken from its samples; adding it does not
    // change them.
    keyed.key = rgb_key(keyed);
    cases.push_back(keyed);

    ScratchFolder dir;
    for (const RawPng &p : cases) {
        SCOPED_TRACE(p.what);
        write_raw_png(dir / "in.png", p);
        const Image image = read_image(dir / "in.png");
        EXPECT_EQ(image.width, kW);
        EXPECT_EQ(image.height, kH);
        // Only 16-bit files stay at 16 bits; lower depths arrive as 8.
        EXPECT_EQ(image.bits, p.bit_depth == 16 ? 16 : 8);
        EXPECT_EQ(image.rgba, expected_rgba(p));
    }
}

TEST(PngWrite, WhatIsWrittenReadsBackAsItWas) {
    ScratchFolder dir;
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const Image image = splintra::testing::busy_image(7, 5, bits, 3);
        write_image(dir / "p.png", image);
        const Image back = read_image(dir / "p.png");
        EXPECT_EQ(back.bits, bits);
        EXPECT_EQ(back.width, 7);
        EXPECT_EQ(back.rgba, image.rgba);
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"p.png"});  // the temporary file was renamed away
}

TEST(PngWrite, AWriteThatCannotStartNamesTheFileAndLeavesNothing) {
    ScratchFolder dir;
    try {
        write_image(dir / "none/p.png", splintra::testing::busy_image(2, 2, 8));
        ADD_FAILURE() << "no error";
    } catch (const splintra::cli::Failure &e) {
        // The whole message is compared, so it has to name both the file and the folder that is
        // absent.
        EXPECT_EQ(std::string(e.what()), "cannot write " + dir / "none/p.png" + ": folder " + dir / "none" + " does not exist");
    }
    // Neither the absent folder nor a temporary file may have been created on the way to the
    // error.
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
