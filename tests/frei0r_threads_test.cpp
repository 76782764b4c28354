// The frei0r filter and its threads: instances updated at once, any pool
// size, and the iteration service the render is offered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "frei0r/instance.h"
#include "frei0r/iterate_suite.h"
#include "host/thread_pool.h"
#include "frei0r_support.h"

namespace splintra::testing {
namespace {

// MLT with real_time=-N updates N instances at once.
TEST(Frei0rThreads, InstancesUpdatedAtOnceRenderWhatTheyRenderAlone) {
    Frei0rLibrary lib;
    struct Job {
        int32_t width, height;
        std::vector<cli::Setting> settings;
        std::vector<std::vector<uint8_t>> alone;
        std::unique_ptr<host::Effect> fx = effect_with(settings);  // loaded before any thread starts
    };
    std::vector<Job> jobs;
    jobs.push_back({64, 48, every_feature(), {}});
    jobs.push_back({33, 70, {{"Seed Mode", "Auto (frame)"}}, {}});
    jobs.push_back({130, 9, every_feature(false), {}});
    jobs.push_back({17, 17, {{"Output Mode", "Show Mask"}, {"Corrupt Amount", "90"}}, {}});
    constexpr int kFrames = 6;
    const auto render_all = [&](Job &job) {
        Frei0rFilter filter(lib, static_cast<unsigned>(job.width), static_cast<unsigned>(job.height));
        filter.set_all(*job.fx);
        std::vector<std::vector<uint8_t>> out;
        for (int n = 0; n < kFrames; ++n)
            out.push_back(filter.update(n / 25.0, busy_rgba(job.width, job.height, static_cast<uint32_t>(n))));
        return out;
    };
    for (Job &job : jobs) job.alone = render_all(job);
    std::vector<std::vector<std::vector<uint8_t>>> together(jobs.size());
    {
        std::vector<std::jthread> threads;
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
            ASSERT_EQ(instance->threads(), threads);
            set_all_params(*fx, "25", [&](int i, const void *value) { instance->set(i, value); });
            const auto in = busy_rgba(w, h, 3);
            std::vector<uint8_t> out(in.size());
            instance->update(0.2, reinterpret_cast<const uint32_t *>(in.data()), reinterpret_cast<uint32_t *>(out.data()));
            if (first.empty())
                first = out;
            else
                EXPECT_EQ(out, first);
        }
    }
}

// The suite really spreads the iterations over the pool's threads: every
// iteration waits until all threads hold one, which only that many threads
// running at once get past; a nested call from an iteration runs in turn.
struct Rendezvous {
    std::latch all_in;
    std::atomic<bool> timed_out = false;
    std::atomic<int> nested = 0;
    const PF_Iterate8Suite1 *suite;
    static PF_Err nested_call(void *refcon, A_long, A_long, A_long) {
        ++static_cast<Rendezvous *>(refcon)->nested;
        return PF_Err_NONE;
    }
    static PF_Err wait_for_all(void *refcon, A_long, A_long, A_long) {
        auto *r = static_cast<Rendezvous *>(refcon);
        r->all_in.count_down();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!r->all_in.try_wait())
            if (std::chrono::steady_clock::now() > give_up) {
                r->timed_out = true;
                return PF_Err_NONE;
            }
        return r->suite->iterate_generic(3, refcon, &nested_call);
    }
};

TEST(Frei0rThreads, TheSuiteRunsTheIterationsOnAllThePoolsThreadsAtOnce) {
    const void *suite = nullptr;
    ASSERT_EQ(frei0r::basic_suite()->AcquireSuite(kPFIterate8Suite, kPFIterate8SuiteVersion1, &suite), 0);
    for (const int threads : {2, 4}) {
        host::ThreadPool pool(threads);
        const frei0r::PoolScope scope(&pool);
        Rendezvous r{std::latch(threads), {}, {}, static_cast<const PF_Iterate8Suite1 *>(suite)};
        EXPECT_EQ(r.suite->iterate_generic(threads, &r, &Rendezvous::wait_for_all), PF_Err_NONE);
        EXPECT_FALSE(r.timed_out) << threads << " threads never ran at once";
        EXPECT_EQ(r.nested, 3 * threads);
    }
}

struct IterationLog {
    std::vector<std::atomic<int>> calls;
    A_long fail_from;  // iterations at and after this fail with their own number
    explicit IterationLog(std::size_t n, A_long fail) : calls(n), fail_from(fail) {}
    static PF_Err record(void *refcon, A_long, A_long i, A_long) {
        auto *log = static_cast<IterationLog *>(refcon);
        log->calls[static_cast<std::size_t>(i)]++;
        return i >= log->fail_from ? 1000 + i : PF_Err_NONE;
    }
};

// The render acquires the suite by name and version; with a pool named on
// the thread the calls spread over it, without one they run in turn. After
// a failure no further iteration starts, but every lower one has run.
TEST(Frei0rThreads, TheIterationSuiteCallsEachIterationOnceAndReportsTheLowestFailure) {
    SPBasicSuite *basic = frei0r::basic_suite();
    const void *suite = nullptr;
    EXPECT_NE(basic->AcquireSuite(kPFANSISuite, kPFANSISuiteVersion1, &suite), 0);
    EXPECT_NE(basic->AcquireSuite(kPFIterate8Suite, 2, &suite), 0);
    ASSERT_EQ(basic->AcquireSuite(kPFIterate8Suite, kPFIterate8SuiteVersion1, &suite), 0);
    const auto *iterate = static_cast<const PF_Iterate8Suite1 *>(suite);
    host::ThreadPool pool(4);
    for (const bool pooled : {false, true}) {
        std::optional<frei0r::PoolScope> scope;
        if (pooled) scope.emplace(&pool);
        for (const A_long fail_from : {1000, 37, 0}) {
            SCOPED_TRACE(std::string(pooled ? "pooled" : "in turn") + ", failing from " + std::to_string(fail_from));
            IterationLog log(100, fail_from);
            const PF_Err err = iterate->iterate_generic(100, &log, &IterationLog::record);
            EXPECT_EQ(err, fail_from < 100 ? 1000 + fail_from : PF_Err_NONE);
            for (std::size_t i = 0; i < log.calls.size(); ++i) {
                const bool must_run = static_cast<A_long>(i) <= fail_from;
                const int calls = log.calls[i];
                EXPECT_LE(calls, 1) << "iteration " << i;
                EXPECT_TRUE(!must_run || calls == 1) << "iteration " << i << " never ran";
                EXPECT_TRUE(pooled || must_run || calls == 0) << "iteration " << i << " ran after a failure";
            }
        }
    }
    EXPECT_EQ(basic->ReleaseSuite(kPFIterate8Suite, kPFIterate8SuiteVersion1), 0);
}

}  // namespace
}  // namespace splintra::testing
