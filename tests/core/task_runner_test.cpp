/*
 * Checks how TaskRunner runs, refuses, cancels and shuts down tasks on its worker threads, and how
 * LatestResult and ResultQueue reject outdated results. The concurrency tests first bring the
 * workers into a known state, through a gate, a server that stalls or a polled condition, and only
 * then act on the runner. Results written by tasks are read after WaitIdle() or Shutdown() has
 * returned. Waits have time limits, so a fault tends to show as a failed check instead of a hang.
 */
#include "core/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "grid/http_test_server.h"

namespace kt {
namespace {

using namespace std::chrono_literals;

// A gate the test opens; tasks block on it so the test controls what is running.
class Gate {
public:
    // Counts the caller before blocking and wakes WaitForWaiters(), which sleeps on the same
    // condition variable. The gate never closes again, so a task arriving after Open() passes
    // straight through.
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Returns false if fewer than n tasks have arrived within 10 seconds. The count never goes
    // down, so it means tasks that have reached the gate, not tasks still blocked there.
    bool WaitForWaiters(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return waiting_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// Polls about once per millisecond, for conditions that have no notification to wait on. Gives up
// with false after 10 seconds.
bool WaitUntil(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(TaskRunnerConcurrency, RunsEveryPostedTaskOnItsWorkers) {
    TaskRunner runner(3, 100);
    std::atomic<int> sum{0};
    std::mutex idsMutex;
    std::vector<std::thread::id> ids;
    for (int i = 1; i <= 50; ++i) {
        // Captures i by copy, because the loop goes on before the task runs. The rest is shared by
        // reference, hence the atomic sum and the mutex around ids.
        ASSERT_TRUE(runner.Post([&, i](const TaskContext&) {
            sum += i;
            std::lock_guard<std::mutex> lock(idsMutex);
            ids.push_back(std::this_thread::get_id());
        }));
    }
    ASSERT_TRUE(runner.WaitIdle(10000));
    EXPECT_EQ(sum.load(), 50 * 51 / 2);
    for (auto id : ids) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(TaskRunnerConcurrency, RefusesTasksBeyondTheQueueBound) {
    TaskRunner runner(1, 2);
    Gate gate;
    std::atomic<int> ran{0};
    ASSERT_TRUE(runner.Post([&](const TaskContext&) {
        gate.Wait();
        ++ran;
    }));
    // Without this wait the first task might still be in the queue and take one of its two places,
    // which would change the results of the posts below.
    ASSERT_TRUE(gate.WaitForWaiters(1));  // the one worker is busy
    EXPECT_TRUE(runner.Post([&](const TaskContext&) { ++ran; }));
    EXPECT_TRUE(runner.Post([&](const TaskContext&) { ++ran; }));
    // The bound covers waiting tasks only: one is running and two are queued, so the fourth is
    // refused. The refused task never runs, which leaves a final count of 3.
    EXPECT_FALSE(runner.Post([&](const TaskContext&) { ++ran; }));  // queue holds 2
    EXPECT_EQ(runner.QueuedCount(), 2u);
    EXPECT_EQ(runner.RunningCount(), 1u);
    gate.Open();
    ASSERT_TRUE(runner.WaitIdle(10000));
    EXPECT_EQ(ran.load(), 3);
}

TEST(TaskRunnerConcurrency, CancelAllDropsQueuedTasksAndFlagsTheRunningOne) {
    TaskRunner runner(1, 8);
    Gate gate;
    std::atomic<bool> sawCancel{false};
    std::atomic<int> queuedRan{0};
    ASSERT_TRUE(runner.Post([&](const TaskContext& ctx) {
        gate.Wait();
        // Read after the gate opens, and the test opens it only after CancelAll(), so the flag
        // must already be visible to the running task.
        sawCancel = ctx.Cancelled();
    }));
    ASSERT_TRUE(gate.WaitForWaiters(1));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(runner.Post([&](const TaskContext&) { ++queuedRan; }));
    runner.CancelAll();
    EXPECT_EQ(runner.QueuedCount(), 0u);
    gate.Open();
    ASSERT_TRUE(runner.WaitIdle(10000));
    EXPECT_TRUE(sawCancel.load());
    EXPECT_EQ(queuedRan.load(), 0);
    // The runner stays usable and a new task does not inherit the cancellation.
    std::atomic<bool> laterCancelled{true};
    ASSERT_TRUE(runner.Post([&](const TaskContext& ctx) { laterCancelled = ctx.Cancelled(); }));
    ASSERT_TRUE(runner.WaitIdle(10000));
    EXPECT_FALSE(laterCancelled.load());
}

TEST(TaskRunnerConcurrency, CancelAbortsARequestWaitingOnTheNetwork) {
    test::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    test::ScriptedReply stall;
    stall.stallBeforeHeaders = true;
    server.Reply("/slow", stall);
    TaskRunner runner(1, 4);
    std::atomic<bool> done{false};
    std::string error;
    ASSERT_TRUE(runner.Post([&](const TaskContext& ctx) {
        HttpResponse r = HttpPostCancellable(server.Url("/slow"), "text/plain", "x", 0, ctx.Http());
        error = r.error;
        done = true;
    }));
    // The request must have reached the server before the cancellation; otherwise the test would
    // not show that a request already waiting for its reply is aborted.
    ASSERT_TRUE(server.WaitForRequests(1, 10s));
    runner.CancelAll();
    ASSERT_TRUE(runner.WaitIdle(10000));
    EXPECT_TRUE(done.load());
    // The string has no lock of its own. Reading it is sound because the worker has finished by
    // the time WaitIdle() succeeds.
    EXPECT_EQ(error, "cancelled");
    server.Stop();
}

TEST(TaskRunnerConcurrency, ShutdownJoinsAndRefusesLaterTasks) {
    auto runner = std::make_unique<TaskRunner>(2, 8);
    std::atomic<int> finished{0};
    for (int i = 0; i < 2; ++i) {
        // Each task ends only once it is cancelled, so Shutdown() has to set that flag before
        // joining the workers or it would wait forever.
        ASSERT_TRUE(runner->Post([&](const TaskContext& ctx) {
            while (!ctx.Cancelled()) std::this_thread::sleep_for(1ms);
            ++finished;
        }));
    }
    // Both tasks must have started, or the count of 2 after the shutdown would not be assured.
    ASSERT_TRUE(WaitUntil([&] { return runner->RunningCount() == 2; }));
    runner->Shutdown();
    EXPECT_EQ(finished.load(), 2);  // both ran to their end before Shutdown returned
    EXPECT_FALSE(runner->Post([](const TaskContext&) {}));
    runner->Shutdown();  // twice is harmless
    runner.reset();
}

TEST(TaskResultSlots, LatestResultKeepsOnlyTheNewestGeneration) {
    LatestResult<int> slot;
    uint64_t first = slot.Begin();
    // Beginning again makes the first number outdated at once, even though no result has arrived
    // for either.
    uint64_t second = slot.Begin();
    EXPECT_FALSE(slot.Offer(first, 1));  // a stalled older request comes back late
    EXPECT_FALSE(slot.Take().has_value());
    EXPECT_TRUE(slot.Offer(second, 2));
    EXPECT_EQ(slot.Take().value_or(-1), 2);
    EXPECT_FALSE(slot.Take().has_value());  // taken once
    uint64_t third = slot.Begin();
    slot.Invalidate();  // a teleport
    EXPECT_FALSE(slot.Offer(third, 3));
    EXPECT_FALSE(slot.Take().has_value());
}

TEST(TaskResultSlots, ResultQueueDropsStaleAndOverflowingResults) {
    // Holds at most two results. Invalidate() empties the queue and starts a new generation, so 4
    // is refused for its old number although there is room again, and 5 is accepted with the
    // number read afresh.
    ResultQueue<int> queue(2);
    uint64_t g = queue.Generation();
    EXPECT_TRUE(queue.Push(g, 1));
    EXPECT_TRUE(queue.Push(g, 2));
    EXPECT_FALSE(queue.Push(g, 3));  // over the bound
    queue.Invalidate();
    EXPECT_TRUE(queue.TakeAll().empty());  // invalidation drops what was waiting
    EXPECT_FALSE(queue.Push(g, 4));        // the old generation
    EXPECT_TRUE(queue.Push(queue.Generation(), 5));
    EXPECT_EQ(queue.TakeAll(), std::vector<int>{5});
}

}  // namespace
}  // namespace kt
