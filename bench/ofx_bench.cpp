// What the OpenFX adapter adds to a render: a 3840 x 2160 frame through the
// bundle in the test host (parameters read at the frame's time, 8-bit and
// float images rendered in place, 16-bit ones converted to a deep world and
// back) beside the headless host's render of the same frame, 8-bit, 16-bit
// (deep worlds) and float, on one thread and on eight (the headless host's
// pool, the test host's multithread suite). The headless host's worlds ask
// for 2 MiB pages, the test host's images are plain heap memory in 4 KiB
// pages, where cells copied from far rows miss the TLB more: the
// headless_heap rows render the same frame on heap memory of the same
// layout, the part of the difference that is the host's memory and not the
// adapter.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/effect.h"
#include "host/world.h"
#include "tests/ofx/test_host.h"

namespace {

namespace ofxtest = splintra::ofxtest;
using splintra::PixelDepth;
constexpr int kWidth = 3840, kHeight = 2160;

// Busy channels of the depth's range: whole numbers up to `ceiling` for 8
// and 16 bits; floats in [0, 1) with one in sixteen at 4.0 for float.
void fill(unsigned char *p, std::size_t bytes, PixelDepth depth, uint32_t ceiling) {
    uint32_t h = 12345;
    const auto next = [&h] { return h = h * 1664525u + 1013904223u; };
    if (depth == PixelDepth::Eight) {
        for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(next() >> 24);
    } else if (depth == PixelDepth::Deep) {
        for (std::size_t i = 0; i + 2 <= bytes; i += 2) {
            const auto v = static_cast<uint16_t>((next() >> 8) % (ceiling + 1));
            std::memcpy(p + i, &v, 2);
        }
    } else {
        for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
            const uint32_t r = next();
            const float v = (r >> 28) == 0 ? 4.0f : static_cast<float>(r >> 8) / 16777216.0f;
            std::memcpy(p + i, &v, 4);
        }
    }
}

void bench_headless(benchmark::State &state, PixelDepth depth) {
    splintra::host::Effect fx(SPLINTRA_PLUGIN_PATH);
    fx.services().iterate_threads = static_cast<int>(state.range(0));
    splintra::host::World in(kWidth, kHeight, depth), out(kWidth, kHeight, depth);
    fill(reinterpret_cast<unsigned char *>(in.bytes()), in.size_bytes(), depth, 32768);
    fx.render(in, out, 0, 1, 25);  // the output's pages touched before the clock runs
    for (auto _ : state) benchmark::DoNotOptimize(fx.render(in, out, 0, 1, 25));
}

void bench_headless_heap(benchmark::State &state, PixelDepth depth) {
    splintra::host::Effect fx(SPLINTRA_PLUGIN_PATH);
    fx.services().iterate_threads = static_cast<int>(state.range(0));
    const int32_t rowbytes = kWidth * splintra::pixel_bytes(depth);
    std::vector<unsigned char> in(static_cast<std::size_t>(rowbytes) * kHeight), out(in.size());
    fill(in.data(), in.size(), depth, 32768);
    const PF_LayerDef src{0, reinterpret_cast<PF_PixelPtr>(in.data()), rowbytes, kWidth, kHeight};
    PF_LayerDef dst{0, reinterpret_cast<PF_PixelPtr>(out.data()), rowbytes, kWidth, kHeight};
    const splintra::host::RenderWorlds worlds{{.depth = depth}, {.depth = depth}};
    fx.render(src, dst, 0, 1, 25, &worlds);  // the output's pages touched before the clock runs
    for (auto _ : state) benchmark::DoNotOptimize(fx.render(src, dst, 0, 1, 25, &worlds));
}

void bench_ofx(benchmark::State &state, PixelDepth depth) {
    ofxtest::Host host;
    host.threads = static_cast<unsigned>(state.range(0));
    host.serve_multithread = host.threads > 1;
    ofxtest::Plugins plugins(host);
    OFX::Host::ImageEffect::ImageEffectPlugin *plugin = plugins.find("net.splintra.Splintra");
    if (!plugin) {
        state.SkipWithError("no bundle on OFX_PLUGIN_PATH");
        return;
    }
    std::unique_ptr<ofxtest::Instance> inst(
        dynamic_cast<ofxtest::Instance *>(plugin->createInstance(kOfxImageEffectContextFilter, nullptr)));
    const char *ofx_depth = depth == PixelDepth::Eight  ? kOfxBitDepthByte
                            : depth == PixelDepth::Deep ? kOfxBitDepthShort
                                                        : kOfxBitDepthFloat;
    ofxtest::Picture src = ofxtest::Picture::make(ofx_depth, {0, 0, kWidth, kHeight});
    fill(src.data.data(), src.data.size(), depth, 65535);
    inst->source = [&src](double) { return &src; };
    inst->source_depth = ofx_depth;
    inst->source_rod = {0, 0, kWidth, kHeight};
    // The first render makes the instance's worlds and the host's output image.
    if (inst->render(0, src.bounds) != kOfxStatOK) state.SkipWithError("render failed");
    for (auto _ : state)
        if (inst->render(0, src.bounds) != kOfxStatOK) state.SkipWithError("render failed");
}

[[maybe_unused]] const bool registered = [] {
    const std::pair<PixelDepth, const char *> depths[] = {
        {PixelDepth::Eight, "8bit"}, {PixelDepth::Deep, "16bit"}, {PixelDepth::Float, "float"}};
    for (const auto &[depth, label] : depths) {
        const std::string frame = std::string("3840x2160/") + label + "/defaults/";
        benchmark::RegisterBenchmark((frame + "headless").c_str(), bench_headless, depth)
            ->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark((frame + "headless_heap").c_str(), bench_headless_heap, depth)
            ->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark((frame + "ofx").c_str(), bench_ofx, depth)
            ->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
