// Render speed through the headless host, against the plug-in file users get.
// Each frame size and depth also times one memcpy of the same frame, the
// physical floor; every render reports its time as a multiple of it. Renders
// run on one thread unless their name ends in threads:N, N threads of the
// host's iteration suite; memcpy_bands/threads:N copies the frame in row
// bands on N threads of the same pool, the machine's bandwidth limit;
// memcpy_far_cells adds the far reads of swapped cells, the block pass's floor.
// Frames are 8-bit, deep or float. Every render row runs once per instruction-set level the machine has (or
// up to SPLINTRA_ISA's), the level named after the frame kind.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/headless_host.h"
#include "host/thread_pool.h"
#include "render/cpu_features.h"

namespace {

using splintra::Isa;
using splintra::host::Effect;
using splintra::host::World;

using splintra::PixelDepth;

struct FrameKind {
    int32_t width, height;
    PixelDepth depth;
    std::string name() const {
        const char *names[] = {"/8bit", "/deep", "/float"};
        return std::to_string(width) + "x" + std::to_string(height) + names[static_cast<int>(depth)];
    }
};

uint32_t mix(uint32_t h) {
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ (h >> 12);
}

// Busy content, so luma gating, freeze and the mosaic see varied pixels.
void fill(World &w) {
    for (int32_t y = 0; y < w.height(); ++y)
        for (int32_t x = 0; x < w.width(); ++x) {
            const uint32_t h = mix((static_cast<uint32_t>(x) * 0x9E3779B1u) ^ (static_cast<uint32_t>(y) * 0x85EBCA77u));
            if (w.is_float())
                w.px32(x, y) = {1.0f, static_cast<float>(h % 32769u) / 32768.0f,
                                static_cast<float>((h >> 5) % 32769u) / 32768.0f,
                                static_cast<float>((h >> 11) % 32769u) / 32768.0f};
            else if (w.deep())
                w.px16(x, y) = {32768, static_cast<A_u_short>(h % 32769u), static_cast<A_u_short>((h >> 5) % 32769u),
                                static_cast<A_u_short>((h >> 11) % 32769u)};
            else
                w.px8(x, y) = {255, static_cast<A_u_char>(h), static_cast<A_u_char>(h >> 8),
                               static_cast<A_u_char>(h >> 16)};
        }
}

// One source and one output world per frame kind, made on first use.
struct Worlds {
    World src, dst;
};
Worlds &worlds(const FrameKind &k) {
    static std::map<std::string, Worlds> made;
    auto it = made.find(k.name());
    if (it == made.end()) {
        it = made.try_emplace(k.name(), Worlds{World(k.width, k.height, k.depth), World(k.width, k.height, k.depth)})
                 .first;
        fill(it->second.src);
    }
    return it->second;
}

void count_pixels(benchmark::State &state, const FrameKind &k) {
    state.counters["Mpixels"] = benchmark::Counter(k.width * static_cast<double>(k.height) * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void bench_memcpy(benchmark::State &state, FrameKind k) {
    Worlds &w = worlds(k);
    for (auto _ : state) {
        std::memcpy(w.dst.bytes(), w.src.bytes(), w.src.size_bytes());
        benchmark::ClobberMemory();
    }
    count_pixels(state, k);
}

// Rows [i * n / bands, (i + 1) * n / bands) of the frame, one band per iteration.
struct BandCopy {
    Worlds *w;
    int32_t bands;
};

PF_Err copy_band(void *refcon, A_long, A_long i, A_long) {
    const BandCopy &c = *static_cast<const BandCopy *>(refcon);
    const int64_t h = c.w->src.height();
    const auto row = [&](int64_t b) { return static_cast<int32_t>(b * h / c.bands); };
    const std::size_t first = static_cast<std::size_t>(c.w->src.rowbytes()) * static_cast<std::size_t>(row(i));
    const std::size_t last = static_cast<std::size_t>(c.w->src.rowbytes()) * static_cast<std::size_t>(row(i + 1));
    std::memcpy(c.w->dst.bytes() + first, c.w->src.bytes() + first, last - first);
    return PF_Err_NONE;
}

void bench_memcpy_bands(benchmark::State &state, FrameKind k, int threads) {
    Worlds &w = worlds(k);
    splintra::host::ThreadPool pool(threads);
    BandCopy copy{&w, threads * 8};
    for (auto _ : state) {
        pool.run(copy.bands, &copy, &copy_band);
        benchmark::ClobberMemory();
    }
    count_pixels(state, k);
}

// The memory traffic of the block pass without its work: the frame copied in
// bands of one cell row, then, for swap_percent of the 16 x 16 cells (picked
// by a hash), the cell's rows read from another cell anywhere in the frame,
// asked for four cells ahead into the first-level cache. The floor of the block
// cases' access pattern: defaults swap about a fifth of the cells (two in
// five corrupted, half of those swapped), the cases that corrupt every
// block half of them.
struct FarCell {
    int32_t x, y, from_x, from_y;
};

uint32_t cell_hash(uint32_t v) { return mix(v * 0x9E3779B1u); }

void bench_far_cells(benchmark::State &state, FrameKind k, uint32_t swap_percent) {
    Worlds &w = worlds(k);
    constexpr int32_t kCell = 16;
    const int32_t columns = k.width / kCell, rows = k.height / kCell;
    std::vector<std::vector<FarCell>> by_row(static_cast<std::size_t>(rows));
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            const uint32_t h = cell_hash(static_cast<uint32_t>(r * columns + c));
            if (h % 100u >= swap_percent) continue;
            by_row[static_cast<std::size_t>(r)].push_back(
                {c * kCell, r * kCell, static_cast<int32_t>(cell_hash(h) % static_cast<uint32_t>(columns)) * kCell,
                 static_cast<int32_t>(cell_hash(h + 1) % static_cast<uint32_t>(rows)) * kCell});
        }
    const std::size_t pixel = static_cast<std::size_t>(splintra::pixel_bytes(k.depth)), cell_bytes = kCell * pixel;
    const auto at = [pixel](World &world, int32_t x, int32_t y) { return world.row(y) + x * pixel; };
    const std::size_t band_bytes = kCell * static_cast<std::size_t>(w.src.rowbytes());
    for (auto _ : state) {
        for (int32_t r = 0; r < rows; ++r) {
            std::memcpy(w.dst.row(r * kCell), w.src.row(r * kCell), band_bytes);
            const std::vector<FarCell> &cells = by_row[static_cast<std::size_t>(r)];
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (i + 4 < cells.size())
                    for (int32_t y = 0; y < kCell; ++y) {
                        const std::byte *line = at(w.src, cells[i + 4].from_x, cells[i + 4].from_y + y);
                        for (std::size_t b = 0; b < cell_bytes; b += 64) __builtin_prefetch(line + b);
                    }
                for (int32_t y = 0; y < kCell; ++y)
                    std::memcpy(at(w.dst, cells[i].x, cells[i].y + y), at(w.src, cells[i].from_x, cells[i].from_y + y),
                                cell_bytes);
            }
        }
        benchmark::ClobberMemory();
    }
    count_pixels(state, k);
}

using Settings = std::vector<std::pair<const char *, const char *>>;

// The plug-in reads the level when each render starts, on the calling thread.
void bench_render(benchmark::State &state, FrameKind k, const Settings &settings, int threads, Isa isa) {
    setenv("SPLINTRA_ISA", splintra::isa_name(isa), 1);
    Worlds &w = worlds(k);
    Effect fx(SPLINTRA_PLUGIN_PATH);
    fx.services().iterate_threads = threads;
    for (const auto &[name, value] : settings) fx.set(name, value);
    for (auto _ : state) {
        if (fx.render(w.src, w.dst) != PF_Err_NONE) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    count_pixels(state, k);
}

// "Corruption" is on by default, so a pass alone turns it off; the block
// cases corrupt every block to time the pass at its full cost.
const std::pair<const char *, Settings> kScenarios[] = {
    {"defaults", {}},
    {"everything",
     {{"Corrupt Amount", "60"}, {"Displacement Y", "40"}, {"Block Jitter", "30"}, {"Block Shape", "Mixed"},
      {"Pixelate Blocks", "40"}, {"Edge Decay", "50"}, {"Global Pixelate", "on"}, {"Fill Pattern", "Scatter"},
      {"Threshold", "20"}, {"Feather", "30"}, {"RGB Split/Enable", "on"}, {"Red Offset X", "8"},
      {"Green Offset X", "-4"}, {"Blue Offset Y", "-6"}, {"Noise/Enable", "on"}, {"Chromatic Noise", "30"},
      {"Temporal Freeze/Enable", "on"}, {"Seed Mode", "Auto (frame)"}, {"Opacity", "80"},
      {"Output Mode", "Corrupt Only"}}},
    {"global_pixelate", {{"Corruption/Enable", "off"}, {"Global Pixelate", "on"}}},
    {"blocks_solid", {{"Corrupt Amount", "100"}, {"Fill Pattern", "Solid"}}},
    {"blocks_scatter", {{"Corrupt Amount", "100"}, {"Fill Pattern", "Scatter"}}},
    {"blocks_split_decay",
     {{"Corrupt Amount", "100"}, {"Fill Pattern", "Diamond"}, {"RGB Split/Enable", "on"}, {"Red Offset X", "8"},
      {"Green Offset X", "-4"}, {"Blue Offset Y", "-6"}, {"Edge Decay", "50"}}},
    {"blocks_pixelate", {{"Corrupt Amount", "100"}, {"Pixelate Blocks", "40"}}},
    {"grain", {{"Corruption/Enable", "off"}, {"Noise/Enable", "on"}, {"Chromatic Noise", "50"}}},
    {"opacity_50", {{"Corruption/Enable", "off"}, {"Opacity", "50"}}},
    {"opacity_10", {{"Corruption/Enable", "off"}, {"Opacity", "10"}}},
    {"opacity_80", {{"Corruption/Enable", "off"}, {"Opacity", "80"}}},
    {"opacity_30", {{"Corruption/Enable", "off"}, {"Opacity", "30"}}},
    {"show_mask", {{"Corruption/Enable", "off"}, {"Output Mode", "Show Mask"}}},
};

// The console table with one more column: real time per frame over that of
// the memcpy of the same frame kind, which is registered (and so run) first.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        std::vector<Run> with_ratio = runs;
        for (Run &run : with_ratio) {
            // A ratio of spreads would mean nothing.
            if (run.aggregate_name == "stddev" || run.aggregate_name == "cv") continue;
            const std::string &name = run.run_name.function_name;
            // "3840x2160/8bit/..." against that frame kind's single-thread memcpy.
            const std::string frame = name.substr(0, name.find('/', name.find('/') + 1)) + "|" + run.aggregate_name;
            if (name.ends_with("/memcpy")) memcpy_ms_[frame] = run.GetAdjustedRealTime();
            const auto floor = memcpy_ms_.find(frame);
            if (!run.error_occurred && floor != memcpy_ms_.end() && floor->second > 0)
                run.counters["x_memcpy"] = run.GetAdjustedRealTime() / floor->second;
        }
        ConsoleReporter::ReportRuns(with_ratio);
    }

private:
    std::map<std::string, double> memcpy_ms_;
};

}  // namespace

int main(int argc, char **argv) {
    if (const std::string problem = splintra::isa_setting_problem(); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
    }
    // The levels to time, best first.
    std::vector<Isa> levels;
    for (int i = static_cast<int>(splintra::render_isa()); i >= 0; --i) levels.push_back(static_cast<Isa>(i));
    std::string names;
    for (const Isa isa : levels) names += std::string(names.empty() ? "" : " ") + splintra::isa_name(isa);
    benchmark::AddCustomContext("isa_levels", names + " (this processor: " + splintra::isa_name(splintra::machine_isa()) + ")");
    const FrameKind kinds[] = {{1920, 1080, PixelDepth::Eight}, {1920, 1080, PixelDepth::Deep},
                               {1920, 1080, PixelDepth::Float}, {3840, 2160, PixelDepth::Eight},
                               {3840, 2160, PixelDepth::Deep},  {3840, 2160, PixelDepth::Float}};
    for (const FrameKind &k : kinds) {
        benchmark::RegisterBenchmark((k.name() + "/memcpy").c_str(), bench_memcpy, k)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (int threads : {1, 2, 4, 8})
            benchmark::RegisterBenchmark((k.name() + "/memcpy_bands/threads:" + std::to_string(threads)).c_str(),
                                         bench_memcpy_bands, k, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        for (const uint32_t swap : {20u, 50u})
            benchmark::RegisterBenchmark((k.name() + "/memcpy_far_cells/swap:" + std::to_string(swap)).c_str(),
                                         bench_far_cells, k, swap)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        for (const Isa isa : levels) {
            const std::string prefix = k.name() + "/" + splintra::isa_name(isa) + "/";
            for (const auto &[scenario, settings] : kScenarios)
                benchmark::RegisterBenchmark((prefix + scenario).c_str(), bench_render, k, settings, 1, isa)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            for (const auto &[scenario, settings] : kScenarios) {
                if (std::string_view(scenario) != "defaults" && std::string_view(scenario) != "everything") continue;
                for (int threads : {2, 4, 8}) {
                    const std::string name = prefix + scenario + "/threads:" + std::to_string(threads);
                    benchmark::RegisterBenchmark(name.c_str(), bench_render, k, settings, threads, isa)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                }
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
