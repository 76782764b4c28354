// A filter instance's own worker threads: started when the instance is made,
// joined when it is destroyed, so nothing of ours runs once the host has
// destroyed its instances.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace splintra::frei0r {

class ThreadPool {
public:
    // threads counts the calling thread, so 1 starts no worker.
    explicit ThreadPool(unsigned threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

    // Calls fn(thread, i) once for every i in [0, count), spread over the
    // threads; thread is 0 for the caller, 1 on for the workers. Returns when
    // every call has returned. One run at a time per pool.
    using Task = std::function<void(unsigned thread, int32_t i)>;
    void run(int32_t count, const Task &fn);

private:
    void stop();
    void work(unsigned thread);
    void take_items(unsigned thread, uint64_t generation);

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const Task *task_ = nullptr;
    int32_t count_ = 0, next_ = 0, unfinished_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The thread count of an instance: SPLINTRA_THREADS when it names 1 to 64,
// else the machine's hardware threads, at most 8.
unsigned default_threads();

}  // namespace splintra::frei0r
