// The host core's iteration suite on its pool: every thread of the pool at
// work at once, nested calls in turn, each iteration once and the lowest
// failure reported.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <vector>

#include "host/services.h"

namespace splintra::testing {
namespace {

// The suite as the plug-in acquires it, inside a command these services serve.
const PF_Iterate8Suite1 *iterate_suite(host::HostServices &services) {
    const void *suite = nullptr;
    const PF_InData in = services.in_data();
    EXPECT_EQ(in.pica_basicP->AcquireSuite(kPFIterate8Suite, kPFIterate8SuiteVersion1, &suite), 0);
    return static_cast<const PF_Iterate8Suite1 *>(suite);
}

PF_Err release_iterate_suite(host::HostServices &services) {
    const PF_InData in = services.in_data();
    return in.pica_basicP->ReleaseSuite(kPFIterate8Suite, kPFIterate8SuiteVersion1);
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

TEST(HostThreads, TheSuiteRunsTheIterationsOnAllThePoolsThreadsAtOnce) {
    for (const int threads : {2, 4}) {
        host::HostServices services;
        services.iterate_threads = threads;
        services.serve([&] {
            const PF_Iterate8Suite1 *suite = iterate_suite(services);
            Rendezvous r{std::latch(threads), {}, {}, suite};
            EXPECT_EQ(suite->iterate_generic(threads, &r, &Rendezvous::wait_for_all), PF_Err_NONE);
            EXPECT_FALSE(r.timed_out) << threads << " threads never ran at once";
            EXPECT_EQ(r.nested, 3 * threads);
            return release_iterate_suite(services);
        });
        EXPECT_EQ(services.outstanding_suites(), 0);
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

// The suite is acquired by name and version; on a pool of several threads
// the calls spread over it, on one they run in turn. After a failure no
// further iteration starts, but every lower one has run.
TEST(HostThreads, TheIterationSuiteCallsEachIterationOnceAndReportsTheLowestFailure) {
    for (const bool pooled : {false, true}) {
        host::HostServices services;
        services.iterate_threads = pooled ? 4 : 1;
        const PF_InData in = services.in_data();
        const void *other = nullptr;
        services.serve([&] {
            EXPECT_NE(in.pica_basicP->AcquireSuite(kPFIterate8Suite, 2, &other), 0);
            return PF_Err_NONE;
        });
        for (const A_long fail_from : {1000, 37, 0}) services.serve([&] {
            const PF_Iterate8Suite1 *iterate = iterate_suite(services);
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
            return release_iterate_suite(services);
        });
        EXPECT_EQ(services.outstanding_suites(), 0);
    }
}

}  // namespace
}  // namespace splintra::testing
