#pragma once

// One pool of worker threads for the session's one-shot blocking work (seed and environment
// requests, appearance updates, uploads, window fetches): a fixed number of joinable threads, a
// bounded queue, cancellation that also aborts a request waiting on the network, and result
// slots tagged with a generation so a result that arrives after a newer request (or after a
// teleport) is dropped instead of applied.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/http.h"

namespace kt {

// What a running task may look at: whether it should give up, and the token its blocking HTTP
// calls take so that cancellation wakes them.
class TaskContext {
public:
    bool Cancelled() const;
    HttpCancelToken& Http() const { return *http_; }

private:
    friend class TaskRunner;
    TaskContext(const std::atomic<bool>* cancelled, HttpCancelToken* http)
        : cancelled_(cancelled), http_(http) {}
    const std::atomic<bool>* cancelled_;
    HttpCancelToken* http_;
};

class TaskRunner {
public:
    using Task = std::function<void(const TaskContext&)>;

    // `workers` threads (at least 1) start at once; at most `maxQueued` tasks wait for one.
    explicit TaskRunner(size_t workers = 2, size_t maxQueued = 64);
    ~TaskRunner();  // Shutdown
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    // Queues a task. False (the task dropped, never run) when the queue is full or the runner is
    // shut down. The task must hold copies of what it needs: it may run after the caller's
    // frame is gone.
    bool Post(Task task);
    // Drops every queued task and asks the running ones to stop (their contexts report
    // Cancelled and their HTTP requests return "cancelled"). The runner stays usable.
    void CancelAll();
    // CancelAll, then stops and joins every worker. Later Posts fail. Safe to call twice.
    void Shutdown();

    size_t QueuedCount() const;
    size_t RunningCount() const;
    // Blocks until nothing is queued or running; false after `timeoutMs`. For tests and for
    // shutdown paths that want the work to finish rather than be cancelled.
    bool WaitIdle(int timeoutMs) const;

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> cancelled{false};
        HttpCancelToken http;
        bool busy = false;  // under mutex_
    };

    void Run(Worker& worker);

    const size_t maxQueued_;
    std::vector<std::unique_ptr<Worker>> workers_;

    // Guards queue_, stopping_ and each worker's busy flag; taken by the posting thread and the
    // workers.
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;  // a task was queued or the runner stops
    mutable std::condition_variable idle_;  // a task finished
    std::deque<Task> queue_;
    bool stopping_ = false;
};

// The newest result of one kind of request. Begin() starts a request and returns its
// generation; Offer() keeps a result only when its generation is still the newest; Take() hands
// it to the main thread once. Invalidate() makes every request in flight stale (a teleport).
template <typename T>
class LatestResult {
public:
    uint64_t Begin() {
        std::lock_guard<std::mutex> lock(mutex_);
        value_.reset();
        return ++generation_;
    }
    void Invalidate() {
        std::lock_guard<std::mutex> lock(mutex_);
        value_.reset();
        ++generation_;
    }
    // True when kept.
    bool Offer(uint64_t generation, T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != generation_) return false;
        value_ = std::move(value);
        return true;
    }
    std::optional<T> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::optional<T> out = std::move(value_);
        value_.reset();
        return out;
    }
    uint64_t Generation() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return generation_;
    }

private:
    // Guards both members; taken by the main thread and by the task that offers.
    mutable std::mutex mutex_;
    uint64_t generation_ = 0;
    std::optional<T> value_;
};

// Many results of one kind (one per request) for the main thread to drain, bounded: a result
// past `limit` is dropped. Results of an older generation than the current one are dropped
// too, so a teleport's Invalidate() discards what the old region's requests bring back.
template <typename T>
class ResultQueue {
public:
    explicit ResultQueue(size_t limit = 256) : limit_(limit) {}

    uint64_t Generation() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return generation_;
    }
    void Invalidate() {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.clear();
        ++generation_;
    }
    // True when kept.
    bool Push(uint64_t generation, T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != generation_ || items_.size() >= limit_) return false;
        items_.push_back(std::move(value));
        return true;
    }
    std::vector<T> TakeAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<T> out;
        out.reserve(items_.size());
        for (auto& item : items_) out.push_back(std::move(item));
        items_.clear();
        return out;
    }

private:
    const size_t limit_;
    // Guards both members; taken by the main thread and by the tasks that push.
    mutable std::mutex mutex_;
    uint64_t generation_ = 0;
    std::deque<T> items_;
};

}  // namespace kt
