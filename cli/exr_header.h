// What FFmpeg's EXR decoder does not report: whether a picture's channels
// were half floats, so that an EXR written from it keeps them half.
#pragma once

#include <cstddef>
#include <cstdint>

namespace splintra::cli {

// True when the file's first header lists the channels FFmpeg decodes
// without a layer (R, G, B, A or Y) and every one of them is a half float;
// false for float or integer channels and for bytes that are no EXR header.
bool exr_holds_half(const uint8_t *data, std::size_t size);

}  // namespace splintra::cli
