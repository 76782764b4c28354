// Whole pictures as plain samples, read and written in one call: for tests
// and small tools; the render itself streams frames through worlds.
#pragma once

#include <cstdint>
#include <string>

#include "cli/image.h"
#include "cli/media_reader.h"

namespace splintra::cli {

// The first picture of any file the reader takes, as straight RGBA: 8-bit
// samples for pictures of at most 8 bits per channel, 16-bit otherwise.
// Pictures without alpha get an opaque one. Throws Failure naming the file.
Image read_image(const std::string &path, int64_t max_pixels = kDefaultMaxPixels);

// Writes the samples exactly as given, in the still format of the path's
// extension, through a temporary file renamed into place. Throws Failure
// naming the file; the target is then untouched.
void write_image(const std::string &path, const Image &image);

}  // namespace splintra::cli
