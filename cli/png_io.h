// PNG files through libpng.
#pragma once

#include <string>

#include "cli/image.h"

namespace splintra::cli {

// Reads any PNG: gray, gray+alpha, RGB, RGBA or palette, 1 to 16 bits.
// Palette and low-bit gray are expanded to 8 bits, a transparency chunk
// becomes alpha, and pictures without alpha get an opaque one. Colours are
// taken as stored: no gamma or colour-space conversion. Throws Failure with
// a message naming the file.
Image read_png(const std::string &path);

// Writes an RGBA PNG at the picture's bit depth, through a temporary file
// renamed into place. Throws Failure naming the file; the target is then untouched.
void write_png(const std::string &path, const Image &image);

}  // namespace splintra::cli
