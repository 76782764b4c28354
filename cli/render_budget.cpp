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

// An encoder's own memory beyond a frame: FFmpeg's FFV1 encoder zeroes a
// worst-case packet of 148 bytes a pixel (at most 2 GiB) for every frame;
// the others keep frames for their lookahead and threads, as measured with
// their default threads on 15 processors.
int64_t encoder_memory(const std::string &encoder, int64_t pixels) {
    if (encoder == "ffv1") return std::min<int64_t>(pixels * 148, std::numeric_limits<int32_t>::max());
    const int64_t per_pixel = encoder == "libx264" ? 75 : encoder == "libvpx-vp9" ? 125 : encoder == "prores_ks" ? 45 : 0;
    return pixels * per_pixel;
}

}  // namespace splintra::cli
