// Pictures as decoders hand them over and encoders take them, and the
// conversions to and from the host's worlds.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/headless_host.h"
#include "host/scale.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include "cli/ffmpeg_handles.h"
#include "cli/ffmpeg_types.h"

namespace splintra::cli {

// A picture as plain samples, for tests and small tools: RGBA samples in row-major order, straight (not premultiplied)
// alpha, each sample 0..255 when bits is 8 and 0..65535 when bits is 16.
struct Image {
    int32_t width = 0, height = 0;
    int bits = 8;
    std::vector<uint16_t> rgba;  // 4 samples per pixel
};

using host::kMax16;
using host::kMax8;
using host::kMaxDeep;
using host::rescale;

// The world the host would hand the effect for this picture: 8-bit when deep
// is false, otherwise deep. Samples are rescaled only when the scales differ,
// so an 8-bit picture in an 8-bit world is copied as is.
host::World to_world(const Image &image, bool deep);

// The picture a world holds: 8-bit samples from an 8-bit world, 16-bit from a deep one.
Image to_image(const host::World &world);

// Accurate rounding and bit-exact arithmetic, so the same picture gives the
// same samples on every processor; full chroma keeps RGB conversions exact.
inline constexpr int kSwsExact = SWS_ACCURATE_RND | SWS_BITEXACT | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

// An enum field of FFmpeg's as the integer stored in it: a decoder of a
// damaged stream may leave a value outside the enum's range there, which
// C++ may not read as the enum itself.
template <typename Enum>
int stored_value(const Enum &field) {
    static_assert(sizeof(Enum) == sizeof(int));
    int v = 0;
    std::memcpy(&v, &field, sizeof v);
    return v;
}

// More than 8 bits in some channel: such pictures render on deep worlds.
bool is_deep_format(int pixel_format);
// Every channel a 32-bit float, in any plane layout or byte order: such
// pictures render on float worlds, their samples moved without a rounding.
bool is_float_format(int pixel_format);
bool has_alpha(int pixel_format);
// Luma and chroma planes (not RGB, gray or a palette): samples with a matrix of their own.
bool is_yuv_format(int pixel_format);

// How YUV samples map to RGB: the matrix (AVColorSpace) and whether the
// samples use the full range (AVColorRange). Unspecified matrices are taken
// as BT.709 from 720 rows up and BT.601 below, as players take them.
struct YuvRules {
    int matrix = 0;
    bool full_range = false;
};
YuvRules yuv_rules_of(const AVFrame &frame);

// Converts between decoded or encoder frames and worlds through libswscale,
// keeping one conversion context for pictures of the same shape. RGB
// samples go across exactly; deep worlds (0..32768) meet 16-bit samples
// through rescale(), so a 16-bit sample comes back within one step. Float
// frames and float worlds meet without libswscale, every bit kept (it would
// take the samples through integers); a float world meets any other frame
// as 16-bit samples, v x 65535 within [0, 1], and an integer frame meets a
// float world as its samples over their ceiling.
class FrameConverter {
public:
    FrameConverter() = default;
    FrameConverter(const FrameConverter &) = delete;
    FrameConverter &operator=(const FrameConverter &) = delete;

    // The world the host would hand the effect for this decoded picture.
    host::World to_world(const AVFrame &frame, PixelDepth depth);
    host::World to_world(const AVFrame &frame, bool deep) {
        return to_world(frame, deep ? PixelDepth::Deep : PixelDepth::Eight);
    }
    // The same into a world of the frame's size, at the world's depth.
    void fill_world(const AVFrame &frame, host::World &world);
    // Fills frame (format, width, height set, buffers allocated) from the
    // world; a smaller frame gets the world's top left corner.
    void to_frame(const host::World &world, AVFrame &frame, YuvRules rules);

private:
    SwsContext *context(int w, int h, int from, int to);
    // Room for rows of row_bytes that libswscale may read or write past:
    // its vector loops overrun a row's end, so it never works on a world's
    // own memory. Returns the stride.
    int scratch_rows(std::size_t row_bytes, int rows);
    ScalerPtr sws_;
    std::vector<uint16_t> wide_;  // RGBA samples between a world and the frame, padded rows
};

}  // namespace splintra::cli
