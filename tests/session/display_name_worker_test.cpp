/*
 * Checks how display names are fetched in the background, cached and turned into labels. A test
 * asks for ids, the worker thread sends them in batches to a local HTTP route or a substitute
 * fetch function, and the test waits until the cache or the route's counters show the result.
 * Back-off and retry times follow a clock that the test moves by hand, while the waits themselves
 * use real time. A test that scripts the route does so before the request it is meant to affect.
 */
#include "session/display_name_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/display_names_route.h"
#include "grid/http_test_server.h"

namespace kt::session {
namespace {

using namespace std::chrono_literals;

// Puts n into the last four bytes, highest byte first, so each n gives a different id: 100001 is
// 0x000186a1 and ends in 00 01 86 a1. The fixed first byte keeps even Id(0) apart from the null
// id.
Uuid Id(uint32_t n) {
    Uuid id;
    id.bytes[0] = 0xd1;
    id.bytes[12] = static_cast<uint8_t>(n >> 24);
    id.bytes[13] = static_cast<uint8_t>(n >> 16);
    id.bytes[14] = static_cast<uint8_t>(n >> 8);
    id.bytes[15] = static_cast<uint8_t>(n);
    return id;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    // Checks once more after the deadline, so a condition that became true during the last sleep
    // still counts.
    return done();
}

// A worker on a real GetDisplayNames route and a clock the test steps.
class DisplayNameWorkerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    void TearDown() override {
        // The worker is stopped while the server still exists, so no fetch is running when the
        // server goes down.
        worker.Shutdown();
        server.Stop();
    }
    void StartWorker() { worker.Start(server.Url("/names")); }

    test::HttpTestServer server;
    test::DisplayNamesRoute route{server, "/names"};
    // Atomic because the worker thread reads the time while the test advances it. It is declared
    // before the worker, whose clock function uses it, and so is destroyed after it.
    std::atomic<int64_t> clockMs{1000000};
    DisplayNameWorker worker{
        [](const std::string& url, const std::vector<Uuid>& ids, HttpCancelToken& cancel) {
            return FetchDisplayNames(url, ids, &cancel);
        },
        [this] { return clockMs.load(); }};
};

TEST_F(DisplayNameWorkerTest, FiftyIdsInOneFrameComeInSequentialBatchesEachIdOnce) {
    StartWorker();
    std::vector<Uuid> ids;
    for (uint32_t i = 1; i <= 50; ++i) ids.push_back(Id(i));
    for (const Uuid& id : ids) ASSERT_TRUE(worker.Request(id));
    for (const Uuid& id : ids) EXPECT_FALSE(worker.Request(id)) << "pending ids are not queued";

    // All 50 names must be stored before the change flag is read. Taking the flag clears it, and a
    // batch arriving later would set it again and break the second check.
    ASSERT_TRUE(WaitFor([&] { return worker.CachedCount() == 50; }));
    EXPECT_TRUE(worker.TakeNamesChanged());
    EXPECT_FALSE(worker.TakeNamesChanged());
    EXPECT_EQ(route.MaxConcurrent(), 1u);
    const auto batches = route.Batches();
    EXPECT_GE(batches.size(), 2u);  // one call carries about two dozen ids
    // Joining the batches in order and comparing them with the requested list proves three things
    // at once: nothing missing, nothing repeated, nothing reordered.
    std::vector<Uuid> asked;
    for (const auto& batch : batches) asked.insert(asked.end(), batch.begin(), batch.end());
    EXPECT_EQ(asked, ids) << "queue order, each id once";
    auto entry = worker.Find(Id(7));
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->displayName, "Name 7");
    EXPECT_EQ(entry->userName, "user.7");
    EXPECT_FALSE(worker.Request(Id(7))) << "a cached id is not asked again";
}

TEST_F(DisplayNameWorkerTest, AFailedRequestBacksOffAndItsIdsWaitThirtySeconds) {
    StartWorker();
    route.FailNext(2, 500);
    ASSERT_TRUE(worker.Request(Id(1)));
    // The route can count the request before the worker has handled the reply. Waiting for the
    // pending mark to go as well ensures the failure is recorded before the clock is moved.
    ASSERT_TRUE(WaitFor([&] { return route.RequestCount() == 1 && !worker.IsPending(Id(1)); }));
    EXPECT_FALSE(worker.Request(Id(1))) << "a failed id waits 30 s";
    ASSERT_TRUE(worker.Request(Id(2)));
    // Nothing goes out before the clock passes the 1 s back-off.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(route.RequestCount(), 1u);
    // The limit is exact: at 999 ms nothing may be sent, at 1000 ms the request goes out. The real
    // sleeps give the worker thread the chance to send too early.
    clockMs += 999;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(route.RequestCount(), 1u);
    clockMs += 1;
    ASSERT_TRUE(WaitFor([&] { return route.RequestCount() == 2 && !worker.IsPending(Id(2)); }));

    // The second failure in a row doubles the back-off to 2 s.
    ASSERT_TRUE(worker.Request(Id(3)));
    clockMs += 1999;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(route.RequestCount(), 2u);
    clockMs += 1;
    ASSERT_TRUE(WaitFor([&] { return worker.Find(Id(3)).has_value(); }));

    // By now the clock has moved 1000 + 2000 ms; another 30 s is past the waiting time of both
    // failed ids. The four batches are therefore Id(1), Id(2), Id(3) and Id(1) again.
    clockMs += DisplayNameWorker::kRetryAfterFailureMs;
    EXPECT_TRUE(worker.Request(Id(1))) << "asked again after 30 s";
    ASSERT_TRUE(WaitFor([&] { return worker.Find(Id(1)).has_value(); }));
    const auto batches = route.Batches();
    ASSERT_EQ(batches.size(), 4u);
    EXPECT_EQ(batches[1], std::vector<Uuid>{Id(2)});
}

TEST_F(DisplayNameWorkerTest, UnknownIdsAreNeverAskedAgain) {
    StartWorker();
    route.SetUnknown({Id(9)});
    ASSERT_TRUE(worker.Request(Id(9)));
    ASSERT_TRUE(worker.Request(Id(10)));
    ASSERT_TRUE(WaitFor([&] { return worker.IsBad(Id(9)) && worker.Find(Id(10)); }));
    EXPECT_FALSE(worker.IsPending(Id(9)));
    // A minute is twice the wait after a failure, so the refusal that follows cannot come from
    // that wait; the id is marked bad for good.
    clockMs += 60000;
    EXPECT_FALSE(worker.Request(Id(9)));
    EXPECT_EQ(worker.GetDisplayName(Id(9), "Nine Smith"), "Nine Smith");
}

TEST_F(DisplayNameWorkerTest, FiveThousandNamesKeepTheNewest4096) {
    std::vector<Uuid> extra;
    for (uint32_t i = 1; i <= 5000; ++i) extra.push_back(Id(100000 + i));
    route.SetExtraAgents(extra);
    StartWorker();
    ASSERT_TRUE(worker.Request(Id(1)));
    ASSERT_TRUE(WaitFor([&] { return route.RequestCount() == 1 && worker.QueuedCount() == 0; }));
    // The reply brings 5001 names for 4096 places. Id(1) and the extras 1 to 904 make up the 905
    // that leave, so extra 905 is the oldest one kept.
    ASSERT_TRUE(WaitFor([&] { return worker.CachedCount() == DisplayNameWorker::kMaxCached; }));
    // Id(1) came first in the reply, then the 5000: the 905 oldest left.
    EXPECT_FALSE(worker.Find(Id(1)).has_value());
    EXPECT_FALSE(worker.IsPending(Id(1))) << "its pending mark leaves with it";
    EXPECT_FALSE(worker.Find(Id(100000 + 904)).has_value());
    EXPECT_TRUE(worker.Find(Id(100000 + 905)).has_value());
    EXPECT_TRUE(worker.Find(Id(100000 + 5000)).has_value());
    EXPECT_TRUE(worker.Request(Id(1))) << "an evicted id can be asked again";
}

TEST_F(DisplayNameWorkerTest, TheQueueHoldsAtMost1024AndAnIdNotQueuedStaysUnmarked) {
    route.Hold(true);
    StartWorker();
    size_t queued = 0;
    for (uint32_t i = 1; i <= 1100; ++i) queued += worker.Request(Id(i)) ? 1 : 0;
    // With the replies held, exactly 1024 of the 1100 requests are accepted. Ids already sent must
    // still count towards the limit until they are answered, or their places would be filled
    // again.
    EXPECT_EQ(queued, DisplayNameWorker::kMaxQueued);
    EXPECT_TRUE(worker.IsPending(Id(1024)));
    EXPECT_FALSE(worker.IsPending(Id(1025)));
    route.Release();
}

TEST_F(DisplayNameWorkerTest, ShutdownCancelsTheRequestInFlightAndJoins) {
    route.Hold(true);
    StartWorker();
    ASSERT_TRUE(worker.Request(Id(1)));
    // Makes sure the shutdown meets a request that has reached the server, not one still in the
    // queue.
    ASSERT_TRUE(WaitFor([&] { return route.InFlight() == 1; }));
    worker.Shutdown();  // returns although the server still holds the reply
    EXPECT_FALSE(worker.Started());
    EXPECT_FALSE(worker.Request(Id(2)));
    EXPECT_EQ(worker.CachedCount(), 0u);
    route.Release();
}

TEST_F(DisplayNameWorkerTest, WithoutACapabilityNothingIsAsked) {
    worker.Start("");
    EXPECT_FALSE(worker.Started());
    EXPECT_FALSE(worker.Request(Id(1)));
    EXPECT_EQ(worker.GetDisplayName(Id(1), "Ann Lee"), "Ann Lee");
    EXPECT_EQ(worker.NameTagLabel(Id(1), "Ann", "Lee"), "");
    EXPECT_FALSE(worker.IsPending(Id(1)));
}

// Labels from cached entries: the worker's fetch answers with the table's entries.
TEST(DisplayNameLabels, GetDisplayNameAndNameTagLabel) {
    const std::vector<AgentDisplayName> entries = {
        {Id(1), "Sparky", "sam.smith", false},
        {Id(2), "Sparky", "sam.smith", true},  // the default name
        {Id(3), "Sam Smith", "sam.smith", false},
        {Id(4), "", "ann", false},
    };
    // The substitute fetch ignores which ids were asked for and returns the whole table, so the
    // single request for Id(1) fills all four entries. The table is captured by reference and must
    // outlive the worker.
    DisplayNameWorker worker(
        [&entries](const std::string&, const std::vector<Uuid>& ids, HttpCancelToken&) {
            DisplayNamesResult result;
            result.ok = true;
            result.carried = ids.size();
            result.agents = entries;
            return result;
        },
        nullptr);
    worker.Start("http://127.0.0.1:1/names");
    ASSERT_TRUE(worker.Request(Id(1)));
    ASSERT_TRUE(WaitFor([&] { return worker.CachedCount() == entries.size(); }));

    struct Case {
        Uuid id;
        std::string fallback;
        std::string expected;
    };
    // The part in brackets comes from the caller's fallback, not from the cached user name: it is
    // lowercased and its first space becomes a dot, so 'Sam Van Smith' gives 'sam.van smith'. The
    // fallback is returned unchanged for a null id, a default name, an empty display name or one
    // equal to the fallback.
    const Case cases[] = {
        {Id(1), "Sam Smith", "Sparky(sam.smith)"},
        {Id(1), "Sam", "Sparky(sam)"},
        {Id(1), "Sam Van Smith", "Sparky(sam.van smith)"},
        {Id(1), "", ""},
        {Uuid{}, "Sam Smith", "Sam Smith"},
        {Id(2), "Sam Smith", "Sam Smith"},
        {Id(3), "Sam Smith", "Sam Smith"},
        {Id(4), "Ann", "Ann"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(worker.GetDisplayName(c.id, c.fallback), c.expected) << c.fallback;

    EXPECT_EQ(worker.NameTagLabel(Id(1), "Sam", "Smith"), "Sparky(sam.smith)");
    EXPECT_EQ(worker.NameTagLabel(Id(1), "Sam", ""), "Sparky(sam)");
    // Where GetDisplayName would return the fallback, NameTagLabel returns an empty string, so a
    // caller can tell that there is no special label.
    EXPECT_EQ(worker.NameTagLabel(Id(4), "Ann", ""), "");
    worker.Shutdown();
}

// The worker stores replies while the main thread looks names up and asks for more.
TEST_F(DisplayNameWorkerTest, ConcurrencyWorkerAgainstMainThreadLookups) {
    StartWorker();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop.load()) {
            for (uint32_t i = 1; i <= 200; ++i) {
                (void)worker.GetDisplayName(Id(i), "Some Body");
                (void)worker.NameTagLabel(Id(i + 200), "Some", "Body");
            }
            (void)worker.TakeNamesChanged();
        }
    });
    // Request is never called here: looking up an unknown name is itself what queues it. The two
    // lookups cover ids 1 to 200 and 201 to 400. At about two dozen ids per call, one call at a
    // time, this takes some 17 round trips, hence the longer limit.
    ASSERT_TRUE(WaitFor([&] { return worker.CachedCount() == 400; }, 30s));
    stop = true;
    reader.join();
    EXPECT_EQ(worker.GetDisplayName(Id(5), "Some Body"), "Name 5(some.body)");
    EXPECT_EQ(route.MaxConcurrent(), 1u);
}

}  // namespace
}  // namespace kt::session
