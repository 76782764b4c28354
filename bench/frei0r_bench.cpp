// What the frei0r filter adds to a render: the same frames through an
// Instance's update (RGBA in, the byte reorder each way, the render) and
// through the plug-in's render alone on ARGB worlds, on one thread and on
// eight, beside a memcpy of the frame. The difference is the adapter's own cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "frei0r/instance.h"
#include "host/headless_host.h"
#include "host/pixels.h"
#include "render/render.h"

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

// What fusing the conversions into the render's bands would give, for a
// frame with the corruption off: each band's input rows turned just before
// the band renders and its output rows just after, while they are in the
// core's cache. It needs to know the core's bands, which only a frame
// without the block pass allows from outside (a block reads any row of the
// source), so this stands beside the update as a measure, checked against
// its bytes, not as a way the filter could take.
struct Fused {
    const uint32_t *in;
    uint32_t *out;
    splintra::host::World *source;
    int32_t width, height, band;
    splintra::host::ThreadPool *pool;  // null: in order on this thread
    void *refcon;
    splintra::host::ThreadPool::Iteration fn;
};

PF_Err fused_band(void *context, A_long thread, A_long i, A_long n) {
    const Fused &f = *static_cast<const Fused *>(context);
    const int32_t first = static_cast<int32_t>(i) * f.band, end = std::min(f.height, first + f.band);
    for (int32_t y = first; y < end; ++y)
        splintra::host::rgba8_to_world(reinterpret_cast<const uint8_t *>(f.in + std::size_t(y) * f.width),
                                       reinterpret_cast<PF_Pixel *>(f.source->row(y)), f.width);
    const PF_Err err = f.fn(f.refcon, thread, i, n);
    for (int32_t y = first; y < end; ++y) {
        uint32_t *row = f.out + std::size_t(y) * f.width;
        splintra::host::world_to_rgba8(reinterpret_cast<const PF_Pixel *>(row), reinterpret_cast<uint8_t *>(row),
                                       f.width);
    }
    return err;
}

PF_Err fused_runner(void *context, A_long iterations, void *refcon, splintra::host::ThreadPool::Iteration fn) {
    Fused &f = *static_cast<Fused *>(context);
    f.refcon = refcon;
    f.fn = fn;
    if (f.pool) return f.pool->run(iterations, &f, &fused_band);
    for (A_long i = 0; i < iterations; ++i)
        if (const PF_Err err = fused_band(&f, 0, i, iterations)) return err;
    return PF_Err_NONE;
}

void bench_fused(benchmark::State &state, Size s, int threads) {
    const auto in = busy_frame(s);
    std::vector<uint32_t> out(in.size()), expected(in.size());
    const double off = 0;
    const auto instance = Instance::make(s.width, s.height, threads);
    instance->set(0, &off);
    instance->update(0, in.data(), expected.data());

    splintra::host::Effect fx(&EffectMain);
    fx.set("Corruption/Enable", "off");
    const auto w = static_cast<int32_t>(s.width), h = static_cast<int32_t>(s.height);
    splintra::host::World source(w, h, false);
    splintra::host::ThreadPool pool(threads);
    Fused fused{in.data(), out.data(), &source, w, h, splintra::band_height(w, splintra::PixelDepth::Eight, 0, 0),
                threads > 1 ? &pool : nullptr, nullptr, nullptr};
    fx.services().runner = &fused_runner;
    fx.services().runner_context = &fused;
    const PF_LayerDef output{0, reinterpret_cast<PF_PixelPtr>(out.data()), w * 4, w, h};
    const auto frame = [&] {
        PF_LayerDef dst = output;
        return fx.render(source.def(), dst, 0, 1, 1);
    };
    if (frame() != PF_Err_NONE || out != expected) {
        state.SkipWithError("the fused frame differs from the update's");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame());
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
                if (!on)
                    benchmark::RegisterBenchmark(("fused_bands" + what).c_str(), bench_fused, s, threads)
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
