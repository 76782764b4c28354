#pragma once

#include <cstdint>

#include "render/frame.h"

namespace splintra {

struct Kernels;

// How the rows a cell repeats are written: Streamed passes them by the
// cache, for a band whose later passes do not read them. The bytes are the same.
enum class RowStores { Cached, Streamed };

// Replaces every output pixel in rows with the average of its cell_size x
// cell_size mosaic cell of the source, cells tiling from the top-left corner.
// A cell cut by the range is still averaged over all its rows.
// cell_size lies in the valid range of "Global Pix Size", 2 to 128.
void global_pixelate(const Frame &f, const Kernels &k, int32_t cell_size, RowStores stores, RowRange rows);

}  // namespace splintra
