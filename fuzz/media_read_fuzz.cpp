// The media reader on any bytes: it gives pictures whose worlds match their
// size at both depths, or throws Failure; nothing else, and never more
// memory than the pixel limit allows.
#include <cstdint>
#include <cstdlib>
#include <new>

extern "C" {
#include <libavutil/frame.h>
}

#include "cli/errors.h"
#include "cli/image.h"
#include "cli/media_reader.h"

namespace {

// Small enough that a picture claiming more costs nothing; large enough for every seed.
constexpr int64_t kMaxPixels = int64_t{1} << 20;
constexpr int kMaxFrames = 4;  // a long video teaches nothing the first frames do not

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    try {
        splintra::cli::MediaReader reader("fuzz input", data, size, kMaxPixels);
        splintra::cli::FrameConverter converter;
        for (int n = 0; n < kMaxFrames; ++n) {
            const AVFrame *f = reader.next();
            if (f == nullptr) break;
            if (f->width <= 0 || f->height <= 0 || int64_t{f->width} * f->height > kMaxPixels) std::abort();
            const splintra::host::World world = converter.to_world(*f, n % 2 == 1);
            if (world.width() != f->width || world.height() != f->height) std::abort();
        }
    } catch (const splintra::cli::Failure &) {
    }
    return 0;
}
