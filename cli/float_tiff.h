// TIFFs of 32-bit float samples, which FFmpeg's TIFF codec neither reads nor
// writes, through libtiff: decoded into float frames and written from them,
// every bit as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/ffmpeg_types.h"

namespace splintra::cli {

// True when the bytes are a TIFF whose first picture has 32-bit float samples.
bool tiff_holds_floats(const uint8_t *data, std::size_t size);

// Decodes that picture into frame (unreferenced): grayf32le, gbrpf32le or
// gbrapf32le (gray with alpha too). Throws Failure naming the file `name`.
void read_float_tiff(const uint8_t *data, std::size_t size, AVFrame &frame, int64_t max_pixels,
                     const std::string &name);

// The float layouts write_float_tiff takes (AVPixelFormat).
bool is_float_tiff_layout(int pixel_format);

// A frame of one of those layouts as a TIFF file: 32-bit float samples,
// alpha unassociated, deflated with the floating-point predictor.
std::vector<uint8_t> write_float_tiff(const AVFrame &frame, const std::string &name);

}  // namespace splintra::cli
