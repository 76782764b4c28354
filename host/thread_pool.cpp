#include "host/thread_pool.h"

#include <algorithm>
#include <chrono>

namespace splintra::host {

// A render hands out its work in runs a moment apart (a frame's cell
// decisions, then its bands, then the next frame's), and a sleeping thread
// is slow to wake: on a virtual machine slower than a frame's decisions
// take, which one thread then did alone. So a worker looks out for the next
// run for a while before it sleeps (8-thread renders 6-22 % faster).
constexpr std::chrono::microseconds kAwake{200};

int machine_threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

ThreadPool::ThreadPool(int threads) {
    try {
        for (A_long t = 1; t < threads; ++t) workers_.emplace_back([this, t] { work(t); });
    } catch (...) {
        stop();  // the workers already started must not outlive a failed construction
        throw;
    }
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        stopping_.store(true);
    }
    wake_.notify_all();
    for (std::thread &w : workers_) w.join();
}

PF_Err ThreadPool::run(A_long iterations, void *refcon, Iteration fn) {
    if (iterations <= 0) return PF_Err_NONE;
    {
        std::lock_guard lock(mutex_);
        fn_ = fn;
        refcon_ = refcon;
        iterations_ = iterations;
        next_.store(0);
        error_ = PF_Err_NONE;
        error_at_ = iterations;
        published_.store(++generation_);
    }
    wake_.notify_all();
    drain(0);
    // Every iteration is taken; wait only for the workers still running one.
    // One that wakes later finds the job taken and leaves it alone, so a
    // worker slow to be scheduled never holds up the frame. The last of them
    // ends within a band's time, sooner than this thread would wake from a
    // sleep, so it is watched for awake first; the lock then settles it.
    const auto until = std::chrono::steady_clock::now() + kAwake;
    while (active_.load() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return active_.load() == 0; });
    return error_;
}

void ThreadPool::work(A_long thread_index) {
    uint64_t seen = 0;
    for (;;) {
        const auto until = std::chrono::steady_clock::now() + kAwake;
        while (published_.load() == seen && !stopping_.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            if (next_.load() >= iterations_) continue;
            ++active_;
        }
        drain(thread_index);
        std::lock_guard lock(mutex_);
        if (--active_ == 0) finished_.notify_one();
    }
}

void ThreadPool::drain(A_long thread_index) {
    for (;;) {
        const A_long i = next_.fetch_add(1);
        if (i >= iterations_) return;
        if (const PF_Err err = fn_(refcon_, thread_index, i, iterations_)) {
            std::lock_guard lock(mutex_);
            if (i < error_at_) {
                error_ = err;
                error_at_ = i;
            }
            // Every lower i is already taken, so its failure, if any, still counts.
            next_.store(iterations_);
        }
    }
}

}  // namespace splintra::host
