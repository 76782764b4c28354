// The frei0r filter and its threads: instances updated at once, any pool size.
#include <gtest/gtest.h>

#include <thread>

#include "frei0r/instance.h"
#include "frei0r_support.h"

namespace splintra::testing {
namespace {

// MLT with real_time=-N updates N instances at once.
TEST(Frei0rThreads, InstancesUpdatedAtOnceRenderWhatTheyRenderAlone) {
    // One library object serves all the jobs, while render_all builds a separate filter for each
    // call, so the filters are what run side by side.
    Frei0rLibrary lib;
    struct Job {
        int32_t width, height;
        std::vector<cli::Setting> settings;
        std::vector<std::vector<uint8_t>> alone;
        // Members are initialised in declaration order, so settings is already filled when this
        // initialiser reads it. The pushes below leave fx out and get it from here.
        std::unique_ptr<host::Effect> fx = effect_with(settings);  // loaded before any thread starts
    };
    std::vector<Job> jobs;
    jobs.push_back({64, 48, every_feature(), {}});
    jobs.push_back({33, 70, {{"Seed Mode", "Auto (frame)"}}, {}});
    jobs.push_back({130, 9, every_feature(false), {}});
    jobs.push_back({17, 17, {{"Output Mode", "Show Mask"}, {"Corrupt Amount", "90"}}, {}});
    constexpr int kFrames = 6;
    // Used for both passes, so the two differ only in what runs alongside. Frame n is stamped n /
    // 25 seconds, which puts the last of the six at 0.2.
    const auto render_all = [&](Job &job) {
        Frei0rFilter filter(lib, static_cast<unsigned>(job.width), static_cast<unsigned>(job.height));
        filter.set_all(*job.fx);
        std::vector<std::vector<uint8_t>> out;
        for (int n = 0; n < kFrames; ++n)
            out.push_back(filter.update(n / 25.0, busy_rgba(job.width, job.height, static_cast<uint32_t>(n))));
        return out;
    };
    for (Job &job : jobs) job.alone = render_all(job);
    // Sized before the threads start: each one writes only its own element, and the outer vector
    // never reallocates under them.
    std::vector<std::vector<std::vector<uint8_t>>> together(jobs.size());
    {
        // The inner block ends the life of the jthreads, whose destructors join, so every result
        // is complete before the comparison.
        std::vector<std::jthread> threads;
        // j is captured by value because the loop goes on changing it while the threads run.
        for (std::size_t j = 0; j < jobs.size(); ++j)
            threads.emplace_back([&, j] { together[j] = render_all(jobs[j]); });
    }
    for (std::size_t j = 0; j < jobs.size(); ++j) EXPECT_EQ(together[j], jobs[j].alone) << "instance " << j;
}

TEST(Frei0rThreads, AnyThreadCountGivesTheSameBytes) {
    const auto fx = effect_with(every_feature());
    for (const auto &[w, h] : {std::pair{97, 131}, std::pair{64, 64}, std::pair{5, 200}}) {
        std::vector<uint8_t> first;
        for (const int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + ", " + std::to_string(threads) + " threads");
            auto instance = frei0r::Instance::make(static_cast<unsigned>(w), static_cast<unsigned>(h), threads);
            // Without this check, an instance that settled for fewer threads would still pass the
            // comparison and prove nothing about the larger count.
            ASSERT_EQ(instance->threads(), threads);
            set_all_params(*fx, "25", [&](int i, const void *value) { instance->set(i, value); });
            const auto in = busy_rgba(w, h, 3);
            std::vector<uint8_t> out(in.size());
            instance->update(0.2, reinterpret_cast<const uint32_t *>(in.data()), reinterpret_cast<uint32_t *>(out.data()));
            // The one-thread run comes first and becomes the reference for 2, 3 and 8 threads.
            if (first.empty())
                first = out;
            else
                EXPECT_EQ(out, first);
        }
    }
}

}  // namespace
}  // namespace splintra::testing
