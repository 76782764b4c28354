#include "frei0r/thread_pool.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace splintra::frei0r {

ThreadPool::ThreadPool(unsigned threads) {
    try {
        for (unsigned t = 1; t < threads; ++t) workers_.emplace_back(&ThreadPool::work, this, t);
    } catch (...) {
        stop();  // the workers already started must not outlive a failed construction
        throw;
    }
}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &w : workers_) w.join();
}

// Items are handed out one at a time under the lock: a run has a few dozen
// items of whole row bands, so the lock is never what a frame waits on. A
// worker that wakes after its run ended finds another generation and takes
// nothing.
void ThreadPool::take_items(unsigned thread, uint64_t generation) {
    std::unique_lock lock(mutex_);
    while (generation_ == generation && task_ != nullptr && next_ < count_) {
        const Task &fn = *task_;
        const int32_t i = next_++;
        lock.unlock();
        fn(thread, i);
        lock.lock();
        if (--unfinished_ == 0) done_.notify_all();
    }
}

void ThreadPool::work(unsigned thread) {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        take_items(thread, seen);
    }
}

void ThreadPool::run(int32_t count, const Task &fn) {
    if (count <= 0) return;
    if (workers_.empty() || count == 1) {
        for (int32_t i = 0; i < count; ++i) fn(0, i);
        return;
    }
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        task_ = &fn;
        count_ = count;
        next_ = 0;
        unfinished_ = count;
        generation = ++generation_;
    }
    wake_.notify_all();
    take_items(0, generation);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return unfinished_ == 0; });
    task_ = nullptr;
}

unsigned default_threads() {
    if (const char *env = std::getenv("SPLINTRA_THREADS")) {
        const std::string_view text(env);
        unsigned n = 0;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec == std::errc() && ptr == text.data() + text.size() && n >= 1 && n <= 64) return n;
    }
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

}  // namespace splintra::frei0r
