// The headless host's threads for the iteration suite: a fixed pool that
// runs the iterations of one call at a time, the calling thread included.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk/effect_sdk.h"

namespace splintra::host {

class ThreadPool {
public:
    using Iteration = PF_Err (*)(void *refcon, A_long thread_index, A_long i, A_long iterations);

    // threads - 1 workers; the caller of run() is thread 0, so 1 runs inline.
    explicit ThreadPool(int threads);
    ~ThreadPool();  // joins the workers
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls fn once for each i in [0, iterations) and returns when all are
    // done. After a failure no further iteration starts; the result is the
    // error of the lowest failing i, the same whichever thread ran what.
    PF_Err run(A_long iterations, void *refcon, Iteration fn);

private:
    void stop();
    void work(A_long thread_index);
    void drain(A_long thread_index);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    uint64_t generation_ = 0;  // one per run(), so a worker joins each job once
    // generation_ and stop_ as a worker may look at them without the lock
    // while it waits for the next job awake.
    std::atomic<uint64_t> published_{0};
    std::atomic<bool> stopping_{false};
    bool stop_ = false;
    // Workers inside the current job, changed under mutex_; it ends when none is.
    std::atomic<int> active_{0};

    // The current job, set under mutex_ before the workers are woken.
    Iteration fn_ = nullptr;
    void *refcon_ = nullptr;
    A_long iterations_ = 0;
    std::atomic<A_long> next_{0};
    PF_Err error_ = PF_Err_NONE;
    A_long error_at_ = 0;
};

// The machine's cores, at least 1.
int machine_threads();

}  // namespace splintra::host
