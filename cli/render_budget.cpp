#include "cli/render_budget.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <thread>

namespace splintra::cli {

int default_jobs() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(n, 1, 64);
}

int64_t default_memory_budget() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    int64_t kib = 0;
    while (meminfo >> key >> kib)
        if (key == "MemAvailable:") return kib * 1024 / 2;
    return static_cast<int64_t>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE) / 2;
}

namespace {

// The encoders whose frames can be limited, with what they choose themselves.
struct Knobs {
    const char *lookahead_name;  // null: no lookahead to shorten
    int lookahead;               // frames by default
    int max_threads;             // the most they start on their own
};

const Knobs *knobs_of(const std::string &encoder) {
    static const Knobs x264{"rc-lookahead", 40, 128}, vp9{"lag-in-frames", 25, 16}, prores{nullptr, 0, 64};
    return encoder == "libx264" ? &x264 : encoder == "libvpx-vp9" ? &vp9 : encoder == "prores_ks" ? &prores : nullptr;
}

// The threads an encoder starts by itself: one per processor (FFmpeg's
// count, which follows the affinity mask), x264 half as many again, at
// most one for every two macroblock rows.
int own_threads(const std::string &encoder, const Knobs &k, int height, int processors) {
    if (encoder != "libx264") return std::min(processors, k.max_threads);
    return std::clamp(std::min(processors * 3 / 2, (height + 15) / 16 / 2), 1, k.max_threads);
}

struct Chosen {
    int threads, lookahead;
};

Chosen chosen(const std::string &encoder, const Knobs &k, const EncoderLimits &l, int height, int processors) {
    return {l.threads > 0 ? l.threads : own_threads(encoder, k, height, processors), l.lookahead >= 0 ? l.lookahead : k.lookahead};
}

}  // namespace

// Bytes a pixel, measured on Debian's libraries at 2000 x 2000 and
// 4000 x 4000 with long clips, rounded up. FFmpeg's FFV1 encoder zeroes a
// worst-case packet of 148 bytes a pixel (at most 2 GiB) whatever its
// settings. x264 keeps about 3.25 bytes for each frame of its lookahead
// (mb-tree's costs included), its references and B-frames about 53, and
// each thread beyond the first a frame being coded and the frames handed
// to its lookahead thread. VP9 sets aside about 78 at the start, 2.5 for
// each frame of its lag and 6 for each thread. ProRes keeps 10, and each
// frame thread beyond the first a frame and a zeroed worst-case packet of
// its own. 10-bit samples take twice the bytes (ProRes is always 10-bit).
int64_t encoder_memory(const std::string &encoder, int width, int height, bool deep, const EncoderLimits &limits,
                       int processors) {
    const int64_t pixels = int64_t{width} * height;
    if (encoder == "ffv1") return std::min<int64_t>(pixels * 148, std::numeric_limits<int32_t>::max());
    const Knobs *k = knobs_of(encoder);
    if (k == nullptr) return 0;
    const Chosen c = chosen(encoder, *k, limits, height, processors);
    double per_pixel = 0;
    if (encoder == "libx264")
        per_pixel = (c.lookahead > 0 ? 43 + 3.25 * c.lookahead : 53) + (c.threads >= 2 ? 20 + 9.0 * (c.threads - 2) : 0);
    else if (encoder == "libvpx-vp9")
        per_pixel = 78 + 2.5 * c.lookahead + 6.0 * (c.threads - 1);
    else
        per_pixel = 10 + 18.0 * (c.threads - 1);
    return static_cast<int64_t>(static_cast<double>(pixels) * per_pixel * (deep && encoder != "prores_ks" ? 2 : 1));
}

const char *lookahead_option(const std::string &encoder) {
    const Knobs *k = knobs_of(encoder);
    return k != nullptr ? k->lookahead_name : nullptr;
}

EncoderLimits fewer_frames(const std::string &encoder, const EncoderLimits &limits, int height, int processors) {
    const Knobs *k = knobs_of(encoder);
    if (k == nullptr) return limits;
    constexpr int kFew = 10;  // frames of lookahead that still see past a cut
    const Chosen c = chosen(encoder, *k, limits, height, processors);
    if (k->lookahead_name != nullptr && c.lookahead > kFew) return {c.threads, std::max(kFew, c.lookahead / 2)};
    if (c.threads > 1) return {c.threads / 2, c.lookahead};
    if (c.lookahead > 0) return {1, 0};
    return limits;
}

std::string describe(const std::string &encoder, const EncoderLimits &limits, int height, int processors) {
    const Knobs *k = knobs_of(encoder);
    if (k == nullptr) return "";
    const Chosen own = chosen(encoder, *k, {}, height, processors), c = chosen(encoder, *k, limits, height, processors);
    std::string text;
    if (c.lookahead != own.lookahead)
        text = std::string(k->lookahead_name) + " " + std::to_string(c.lookahead) + " of " + std::to_string(own.lookahead);
    if (c.threads != own.threads)
        text += (text.empty() ? "" : ", ") + std::to_string(c.threads) + (c.threads == 1 ? " thread" : " threads") + " of " +
                std::to_string(own.threads);
    return text;
}

}  // namespace splintra::cli
