// Hands frames from the reader to the workers and their results to the
// writer in the reader's order, holding at most `capacity` frames between.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace splintra::cli {

// Numbers each item as it is pushed and gives results out by that number, so workers may finish in
// any order. The reader calls push and at the end close, workers pair each pop_work with a done
// under the same number, and the writer loops on next_result. One mutex guards all the state, and
// stop wakes every waiter and discards what is held.
template <class Work, class Result>
class OrderedPipeline {
public:
    explicit OrderedPipeline(int64_t capacity) : capacity_(capacity) {}

    // False once stopped: the writer has failed.
    bool push(Work w) {
        std::unique_lock lock(mutex_);
        // A frame counts until the writer takes its result, so frames inside workers count too:
        // with capacity 4, 10 pushed and 6 taken, push waits even if the queue is empty.
        changed_.wait(lock, [&] { return stopped_ || pushed_ - taken_ < capacity_; });
        if (stopped_) return false;
        queue_.emplace_back(pushed_++, std::move(w));
        changed_.notify_all();
        return true;
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        queue_.clear();
        results_.clear();
        changed_.notify_all();
    }
    std::optional<std::pair<int64_t, Work>> pop_work() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || closed_ || !queue_.empty(); });
        // After close the remaining work is still handed out.
        if (stopped_ || queue_.empty()) return std::nullopt;
        auto w = std::move(queue_.front());
        queue_.pop_front();
        return w;
    }
    void done(int64_t order, Result r) {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        results_.emplace(order, std::move(r));
        changed_.notify_all();
    }
    // The next result in order; nullopt after the last.
    std::optional<Result> next_result() {
        std::unique_lock lock(mutex_);
        // A number whose result is not delivered holds back all later ones until stop.
        changed_.wait(lock, [&] { return stopped_ || results_.count(taken_) || (closed_ && taken_ == pushed_); });
        const auto it = results_.find(taken_);
        if (stopped_ || it == results_.end()) return std::nullopt;
        Result r = std::move(it->second);
        results_.erase(it);
        ++taken_;
        changed_.notify_all();
        return r;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<int64_t, Work>> queue_;
    std::map<int64_t, Result> results_;
    int64_t capacity_, pushed_ = 0, taken_ = 0;
    bool closed_ = false, stopped_ = false;
};

}  // namespace splintra::cli
