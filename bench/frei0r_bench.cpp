// What the frei0r filter adds to a render: the same frames through an
// Instance's update (the render on the RGBA frames as they lie, with the
// filter's own parameter and time handling) and through the plug-in's render
// alone on ARGB worlds, on one thread and on eight, beside a memcpy of the
// frame. The difference is the adapter's own cost.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "frei0r/instance.h"
#include "host/headless_host.h"

namespace {

using splintra::frei0r::Instance;

struct Size {
    unsigned width, height;
};

std::vector<uint32_t> busy_frame(const Size &s) {
    std::vector<uint32_t> frame(static_cast<std::size_t>(s.width) * s.height);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        uint32_t h = static_cast<uint32_t>(i) * 0x9E3779B1u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        frame[i] = h ^ (h >> 12);
    }
    return frame;
}

void count_pixels(benchmark::State &state, const Size &s) {
    state.counters["Mpixels"] = benchmark::Counter(s.width * static_cast<double>(s.height) * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void bench_memcpy(benchmark::State &state, Size s) {
    const auto in = busy_frame(s);
    std::vector<uint32_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size() * 4);
        benchmark::ClobberMemory();
    }
    count_pixels(state, s);
}

// corruption: the value of frei0r parameter 0, "Corruption Enable".
void bench_update(benchmark::State &state, Size s, double corruption, int threads) {
    const auto in = busy_frame(s);
    std::vector<uint32_t> out(in.size());
    const auto instance = Instance::make(s.width, s.height, threads);
    instance->set(0, &corruption);
    for (auto _ : state) {
        instance->update(0, in.data(), out.data());
        benchmark::ClobberMemory();
    }
    count_pixels(state, s);
}

void bench_render(benchmark::State &state, Size s, bool corruption, int threads) {
    splintra::host::Effect fx(SPLINTRA_PLUGIN_PATH);
    fx.services().iterate_threads = threads;
    fx.set("Corruption/Enable", corruption ? "on" : "off");
    const auto w = static_cast<int32_t>(s.width), h = static_cast<int32_t>(s.height);
    splintra::host::World src(w, h, false), dst(w, h, false);
    const auto frame = busy_frame(s);
    std::memcpy(src.bytes(), frame.data(), frame.size() * 4);
    for (auto _ : state) {
        if (fx.render(src, dst) != PF_Err_NONE) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    count_pixels(state, s);
}

void register_all() {
    for (const Size s : {Size{1920, 1080}, Size{3840, 2160}}) {
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        benchmark::RegisterBenchmark(("memcpy/" + size).c_str(), bench_memcpy, s)->Unit(benchmark::kMillisecond);
        for (const int threads : {1, 8})
            for (const bool on : {false, true}) {
                const std::string what = (on ? "/defaults/" : "/corruption_off/") + size + "/threads:" +
                                         std::to_string(threads);
                benchmark::RegisterBenchmark(("render" + what).c_str(), bench_render, s, on, threads)
                    ->Unit(benchmark::kMillisecond)->UseRealTime();
                benchmark::RegisterBenchmark(("frei0r_update" + what).c_str(), bench_update, s, on ? 1.0 : 0.0, threads)
                    ->Unit(benchmark::kMillisecond)->UseRealTime();
            }
    }
}

}  // namespace

int main(int argc, char **argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
