// The media reader on any bytes: it gives pictures whose worlds match their
// size at every depth, or throws Failure; nothing else, and never more
// memory than the pixel limit allows. Other streams' packets come in pieces
// of at most the bound they are held to, and one packet more.
#include <cstdint>
#include <cstdlib>
#include <new>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

#include "cli/errors.h"
#include "cli/image.h"
#include "cli/media_reader.h"

namespace {

// Small enough that a picture claiming more costs nothing; large enough for every seed.
constexpr int64_t kMaxPixels = int64_t{1} << 20;
constexpr int kMaxFrames = 4;  // a long video teaches nothing the first frames do not
constexpr std::size_t kOthersHeld = 1 << 16;
constexpr int kMaxReads = 64;  // pieces of other streams between the frames

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    try {
        splintra::cli::MediaReader reader("fuzz input", data, size, kMaxPixels);
        splintra::cli::FrameConverter converter;
        reader.keep_other_streams(true);
        reader.hold_others_up_to(kOthersHeld);
        int reads = 0;
        for (int n = 0; n < kMaxFrames && reads < kMaxReads; ++reads) {
            const AVFrame *f = reader.next();
            std::size_t held = 0, last = 0;
            for (const auto &p : reader.take_others()) {
                held += last;
                last = static_cast<std::size_t>(p->size) + sizeof(AVPacket);
            }
            if (held >= kOthersHeld) std::abort();
            if (f == nullptr && !reader.at_end()) continue;
            if (f == nullptr) break;
            ++n;
            if (f->width <= 0 || f->height <= 0 || int64_t{f->width} * f->height > kMaxPixels) std::abort();
            constexpr splintra::PixelDepth kDepths[] = {splintra::PixelDepth::Eight, splintra::PixelDepth::Deep,
                                                        splintra::PixelDepth::Float};
            const splintra::host::World world = converter.to_world(*f, kDepths[n % 3]);
            if (world.width() != f->width || world.height() != f->height) std::abort();
        }
    } catch (const splintra::cli::Failure &) {
    }
    return 0;
}
