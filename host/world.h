// A pixel buffer with the host's layout, owned by the host core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/effect_sdk.h"
#include "sdk/float_worlds.h"

namespace splintra::host {

// A pixel buffer with the host's layout; rows may be padded.
class World {
public:
    // rowbytes 0 packs rows tightly. Memory starts zeroed.
    World(int32_t width, int32_t height, PixelDepth depth, int32_t rowbytes = 0);
    World(int32_t width, int32_t height, bool deep, int32_t rowbytes = 0)
        : World(width, height, deep ? PixelDepth::Deep : PixelDepth::Eight, rowbytes) {}

    int32_t width() const { return def_.width; }
    int32_t height() const { return def_.height; }
    int32_t rowbytes() const { return def_.rowbytes; }
    PixelDepth depth() const { return depth_; }
    bool deep() const { return depth_ == PixelDepth::Deep; }
    bool is_float() const { return depth_ == PixelDepth::Float; }
    std::size_t size_bytes() const { return size_; }

    PF_LayerDef &def() { return def_; }
    const PF_LayerDef &def() const { return def_; }
    std::byte *bytes() { return reinterpret_cast<std::byte *>(def_.data); }
    const std::byte *bytes() const { return reinterpret_cast<const std::byte *>(def_.data); }
    std::byte *row(int32_t y) { return bytes() + static_cast<std::ptrdiff_t>(y) * def_.rowbytes; }
    const std::byte *row(int32_t y) const {
        return bytes() + static_cast<std::ptrdiff_t>(y) * def_.rowbytes;
    }
    PF_Pixel &px8(int32_t x, int32_t y) { return reinterpret_cast<PF_Pixel *>(row(y))[x]; }
    const PF_Pixel &px8(int32_t x, int32_t y) const {
        return reinterpret_cast<const PF_Pixel *>(row(y))[x];
    }
    PF_Pixel16 &px16(int32_t x, int32_t y) { return reinterpret_cast<PF_Pixel16 *>(row(y))[x]; }
    const PF_Pixel16 &px16(int32_t x, int32_t y) const {
        return reinterpret_cast<const PF_Pixel16 *>(row(y))[x];
    }
    PF_PixelFloat &px32(int32_t x, int32_t y) { return reinterpret_cast<PF_PixelFloat *>(row(y))[x]; }
    const PF_PixelFloat &px32(int32_t x, int32_t y) const {
        return reinterpret_cast<const PF_PixelFloat *>(row(y))[x];
    }

    // The W pixels of every row, padding left out, for comparing pictures.
    std::vector<std::byte> pixels() const;

private:
    // mapped: the bytes of a mapping of its own, 0 for calloc's memory.
    struct Free {
        std::size_t mapped;
        void operator()(void *p) const;
    };
    std::unique_ptr<std::byte, Free> memory_{nullptr, Free{0}};
    std::size_t size_ = 0;
    PixelDepth depth_;
    PF_LayerDef def_{};
};

}  // namespace splintra::host
