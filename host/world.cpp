#include "host/world.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_error.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace splintra::host {

void World::Free::operator()(void *p) const {
#if defined(__linux__)
    if (mapped != 0) {
        munmap(p, mapped);
        return;
    }
#endif
    std::free(p);
}

namespace {

#if defined(__linux__)
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A world of several huge pages gets a mapping of its own, aligned to them
// and marked for them: a block copied from a far place of the frame then
// misses the TLB once per 2 MiB rather than on every row. Like calloc's,
// the pages are zero and stay unmapped until touched. Null when the system
// refuses, and calloc is tried instead.
std::byte *map_huge(std::size_t bytes, std::size_t &mapped) {
    if (bytes < 4 * kHugePage || bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
    const std::size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *p = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto *base = static_cast<std::byte *>(p);
    const std::size_t lead = (kHugePage - reinterpret_cast<std::uintptr_t>(base) % kHugePage) % kHugePage;
    if (lead != 0) munmap(base, lead);
    munmap(base + lead + size, kHugePage - lead);
    madvise(base + lead, size, MADV_HUGEPAGE);  // a hint: 4 KiB pages still work
    mapped = size;
    return base + lead;
}
#else
std::byte *map_huge(std::size_t, std::size_t &) { return nullptr; }
#endif

}  // namespace

World::World(int32_t width, int32_t height, PixelDepth depth, int32_t rowbytes) : depth_(depth) {
    const int64_t tight = static_cast<int64_t>(std::max(width, 0)) * pixel_bytes(depth);
    if (rowbytes == 0) {
        if (tight > INT32_MAX) throw HostError("world too wide: " + std::to_string(width));
        rowbytes = static_cast<int32_t>(tight);
    }
    const int64_t rows = std::max(height, 0);
    const int64_t stride = std::max<int64_t>(rowbytes, 0);
    size_ = static_cast<std::size_t>(std::max(rows * stride, tight));
    // Untouched pages stay unmapped, so huge sparse worlds stay cheap.
    std::size_t mapped = 0;
    if (std::byte *huge = map_huge(size_, mapped))
        memory_ = std::unique_ptr<std::byte, Free>(huge, Free{mapped});
    else
        memory_ = std::unique_ptr<std::byte, Free>(
            static_cast<std::byte *>(std::calloc(std::max<std::size_t>(size_, 1), 1)), Free{0});
    if (!memory_) throw HostError("out of memory for a " + std::to_string(size_) + "-byte world");
    def_.data = reinterpret_cast<PF_PixelPtr>(memory_.get());
    def_.rowbytes = rowbytes;
    def_.width = width;
    def_.height = height;
}

std::vector<std::byte> World::pixels() const {
    const std::size_t row_bytes = static_cast<std::size_t>(width()) * static_cast<std::size_t>(pixel_bytes(depth_));
    std::vector<std::byte> out(row_bytes * static_cast<std::size_t>(height()));
    for (int32_t y = 0; y < height(); ++y)
        std::memcpy(out.data() + row_bytes * static_cast<std::size_t>(y), row(y), row_bytes);
    return out;
}

}  // namespace splintra::host
