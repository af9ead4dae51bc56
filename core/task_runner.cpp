#include "core/task_runner.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>

namespace kt {

bool TaskContext::Cancelled() const { return cancelled_->load(); }

TaskRunner::TaskRunner(size_t workers, size_t maxQueued) : maxQueued_(maxQueued) {
    size_t count = std::max<size_t>(workers, 1);
    workers_.reserve(count);
    for (size_t i = 0; i < count; ++i) workers_.push_back(std::make_unique<Worker>());
    // Started only once every record exists: a worker never sees the vector change.
    for (auto& worker : workers_) {
        Worker* w = worker.get();
        w->thread = std::thread([this, w] { Run(*w); });
    }
}

TaskRunner::~TaskRunner() { Shutdown(); }

bool TaskRunner::Post(Task task) {
    if (!task) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || queue_.size() >= maxQueued_) return false;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

void TaskRunner::CancelAll() {
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(queue_);
        for (auto& worker : workers_) {
            if (!worker->busy) continue;
            worker->cancelled = true;
            worker->http.Cancel();
        }
    }
    idle_.notify_all();
    // `dropped` (and whatever its tasks captured) is released here, outside the lock.
}

void TaskRunner::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ && workers_.empty()) return;
        stopping_ = true;
    }
    CancelAll();
    wake_.notify_all();
    for (auto& worker : workers_) {
        if (worker->thread.joinable()) worker->thread.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.clear();
}

size_t TaskRunner::QueuedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

size_t TaskRunner::RunningCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(
        std::count_if(workers_.begin(), workers_.end(), [](const auto& w) { return w->busy; }));
}

bool TaskRunner::WaitIdle(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return queue_.empty() && std::none_of(workers_.begin(), workers_.end(),
                                              [](const auto& w) { return w->busy; });
    });
}

void TaskRunner::Run(Worker& worker) {
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
            worker.busy = true;
            // A cancellation of the previous task must not reach this one.
            worker.cancelled = false;
            worker.http.Reset();
        }
        try {
            task(TaskContext(&worker.cancelled, &worker.http));
        } catch (const std::exception& e) {
            // A task reports failure through its result; one that throws must not end the
            // program from a worker thread.
            std::cout << "[TaskRunner] task failed: " << e.what() << "\n";
        }
        task = nullptr;  // captured copies go before the runner counts the worker idle
        {
            std::lock_guard<std::mutex> lock(mutex_);
            worker.busy = false;
        }
        idle_.notify_all();
    }
}

}  // namespace kt
