// What the OpenFX adapter adds to a render: a 3840 x 2160 frame through the
// bundle in the test host (parameters read at the frame's time, the image
// turned from bottom-up RGBA into the effect's world and back) beside the
// headless host's render of the same frame, on one thread and on eight (the
// headless host's pool, the test host's multithread suite).
#include <benchmark/benchmark.h>

#include <memory>

#include "host/effect.h"
#include "host/world.h"
#include "tests/ofx/test_host.h"

namespace {

namespace ofxtest = splintra::ofxtest;
constexpr int kWidth = 3840, kHeight = 2160;

void fill(unsigned char *p, std::size_t n) {
    uint32_t h = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        h = h * 1664525u + 1013904223u;
        p[i] = static_cast<unsigned char>(h >> 24);
    }
}

void bench_headless(benchmark::State &state) {
    splintra::host::Effect fx(SPLINTRA_PLUGIN_PATH);
    fx.services().iterate_threads = static_cast<int>(state.range(0));
    splintra::host::World in(kWidth, kHeight, false), out(kWidth, kHeight, false);
    fill(reinterpret_cast<unsigned char *>(in.bytes()), in.size_bytes());
    for (auto _ : state) benchmark::DoNotOptimize(fx.render(in, out, 0, 1, 25));
}

void bench_ofx(benchmark::State &state) {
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
    ofxtest::Picture src = ofxtest::Picture::make(kOfxBitDepthByte, {0, 0, kWidth, kHeight});
    fill(src.data.data(), src.data.size());
    inst->source = [&src](double) { return &src; };
    inst->source_rod = {0, 0, kWidth, kHeight};
    for (auto _ : state)
        if (inst->render(0, src.bounds) != kOfxStatOK) state.SkipWithError("render failed");
}

BENCHMARK(bench_headless)->Name("3840x2160/8bit/defaults/headless")->Arg(1)->Arg(8)->ArgName("threads")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bench_ofx)->Name("3840x2160/8bit/defaults/ofx")->Arg(1)->Arg(8)->ArgName("threads")
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
