// The PNG reader on any bytes (with each chunk's checksum made right): it
// returns a picture whose size matches its samples, or throws Failure;
// nothing else.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "cli/errors.h"
#include "cli/png_io.h"

namespace {

uint32_t big_endian(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The reader sets no limits of its own on picture and chunk sizes yet, so
// inputs declaring big ones would only measure the machine's memory; they are
// left out until it does, and the search stays on memory errors.
bool declares_big_sizes(const uint8_t *data, std::size_t size) {
    constexpr uint32_t kMaxPixels = 1u << 20, kMaxChunk = 1u << 20;
    for (std::size_t at = 8; at + 8 <= size;) {
        const uint32_t length = big_endian(data + at);
        if (length > kMaxChunk) return true;
        if (std::string_view(reinterpret_cast<const char *>(data + at + 4), 4) == "IHDR" && at + 16 <= size) {
            const uint64_t pixels = uint64_t{big_endian(data + at + 8)} * big_endian(data + at + 12);
            if (pixels > kMaxPixels) return true;
        }
        at += 12 + std::size_t{length};
    }
    return false;
}

// Mutations almost always break a chunk's checksum, which libpng refuses
// before looking further; writing the right one lets the search get past it.
std::vector<uint8_t> with_checksums(const uint8_t *data, std::size_t size) {
    std::vector<uint8_t> out(data, data + size);
    for (std::size_t at = 8; at + 12 <= size;) {
        const std::size_t length = big_endian(data + at);
        if (length > size - at - 12) break;
        const uint32_t crc = static_cast<uint32_t>(::crc32(0, out.data() + at + 4, static_cast<uInt>(length + 4)));
        const uint8_t bytes[] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
        std::memcpy(out.data() + at + 8 + length, bytes, 4);
        at += 12 + length;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *raw, std::size_t size) {
    if (declares_big_sizes(raw, size)) return -1;  // not added to the corpus
    const std::vector<uint8_t> bytes = with_checksums(raw, size);
    const uint8_t *data = bytes.data();
    // The reader takes a path; a memory file gives it one without touching the disk.
    static const int fd = ::memfd_create("png_fuzz", 0);
    if (fd < 0) std::abort();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    try {
        const splintra::cli::Image image = splintra::cli::read_png(path);
        const uint32_t top = image.bits == 16 ? 65535 : 255;
        if ((image.bits != 8 && image.bits != 16) || image.width <= 0 || image.height <= 0 ||
            image.rgba.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
            std::abort();
        for (uint16_t v : image.rgba)
            if (v > top) std::abort();
    } catch (const splintra::cli::Failure &) {
    }
    return 0;
}
