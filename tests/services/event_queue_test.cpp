/*
 * Drives a real EventQueue, with its polling thread, against a scripted grid. A test queues
 * replies, starts the queue, waits until the grid has counted enough polls, then checks the bodies
 * those polls carried. Each poll acknowledges the last id received, so the effect of one reply is
 * seen in the poll after it, and checking the last ack takes one poll more than there are replies.
 * Events pass from the thread to the test through PopEvent, and log lines are read from captured
 * stdout.
 */
#include "services/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "grid/test_grid.h"

namespace kt {
namespace {

using namespace std::chrono_literals;
using test::EventQueueReply;
using test::GridEvent;
using test::TestGrid;

// How long a test waits for the grid at most; waits end as soon as what they wait for happens, so
// the bound only matters on a machine slowed down by sanitizers and parallel suites.
constexpr auto kWait = 30s;

// The body of the first poll after a start: no id has been received yet, so the ack is undefined.
const std::string kUndefBody =
    "<llsd><map><key>ack</key><undef /><key>done</key><boolean>0</boolean></map></llsd>";

std::string AckBody(int64_t ack) {
    return "<llsd><map><key>ack</key><integer>" + std::to_string(ack) +
           "</integer><key>done</key><boolean>0</boolean></map></llsd>";
}

EventQueueReply Reply(std::optional<int64_t> id, std::vector<GridEvent> events = {}) {
    EventQueueReply reply;
    reply.id = id;
    reply.events = std::move(events);
    return reply;
}

EventQueueReply Status(int status) {
    EventQueueReply reply;
    reply.status = status;
    reply.rawBody = "Upstream error";
    return reply;
}

class EventQueueConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body. `pause` is set before any Start because the
        // polling thread calls it.
        ASSERT_TRUE(grid.Start());
        // Failed polls are followed by a pause the test only records, so no test sleeps a second.
        queue.pause = [this](std::chrono::milliseconds d) {
            // A wrong length is only noted here, on the polling thread, and checked in TearDown
            // once that thread has ended.
            if (d != 1000ms) wrongPause = true;
            ++pauses;
            // The short sleep keeps a run of failing polls from spinning.
            std::this_thread::sleep_for(5ms);
        };
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion. Stopping first matters because `pauses` and
        // `wrongPause` are declared after `queue` and so are destroyed before it, and a thread
        // still running could write to them.
        queue.Stop();
        EXPECT_FALSE(wrongPause.load());
    }

    // Pops until `n` events arrived or kWait passed.
    std::vector<EventQueue::Event> PopEvents(size_t n) {
        // On a timeout the list is shorter than `n`, so callers check its size before they index
        // into it.
        std::vector<EventQueue::Event> out;
        auto deadline = std::chrono::steady_clock::now() + kWait;
        while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
            EventQueue::Event e;
            if (queue.PopEvent(e)) {
                out.push_back(std::move(e));
            } else {
                std::this_thread::sleep_for(2ms);
            }
        }
        return out;
    }

    TestGrid grid;
    EventQueue queue;
    std::atomic<int> pauses{0};
    std::atomic<bool> wrongPause{false};
};

TEST_F(EventQueueConcurrencyTest, AckFollowsTheRepliesIdAlsoGivenAsText) {
    queue.Start(grid.EventQueueUrl());
    grid.QueueEventReply(Reply(1));
    EventQueueReply asText = Reply(42);
    asText.idAsText = true;
    grid.QueueEventReply(asText);
    grid.QueueEventReply(Reply(std::nullopt));  // no id: the ack stays
    grid.QueueEventReply(Reply(-3));
    // Four replies need five polls, since the last id, -3, is acknowledged by the fifth. Negative
    // ids are acknowledged like others.
    ASSERT_TRUE(grid.WaitForPolls(5, kWait));
    std::vector<std::string> bodies = grid.PollBodies();
    ASSERT_GE(bodies.size(), 5u);
    EXPECT_EQ(bodies[0], kUndefBody);
    EXPECT_EQ(bodies[1], AckBody(1));
    EXPECT_EQ(bodies[2], AckBody(42));
    EXPECT_EQ(bodies[3], AckBody(42));
    EXPECT_EQ(bodies[4], AckBody(-3));
    EXPECT_EQ(grid.Server().RequestsTo("/cap/eq")[0].Header("Content-Type"),
              "application/llsd+xml");
    // A reply without an id still counts as a good one, so no pause follows it.
    EXPECT_EQ(pauses.load(), 0);
}

TEST_F(EventQueueConcurrencyTest, FailedPollsAreRetriedWithTheSameAckAfterThePause) {
    queue.Start(grid.EventQueueUrl());
    grid.QueueEventReply(Reply(7));
    grid.QueueEventReply(Status(502));
    grid.QueueEventReply(Status(404));
    EventQueueReply garbage;
    garbage.rawBody = "<html>not llsd</html>";
    grid.QueueEventReply(garbage);
    EventQueueReply notMap;
    notMap.rawBody = "<llsd><array><integer>1</integer></array></llsd>";
    grid.QueueEventReply(notMap);
    grid.QueueEventReply(Reply(8));
    // Poll 0 receives id 7. Polls 1 to 4 carry ack 7 and meet the 502, the 404, the unparsable
    // body and the array. Poll 5 repeats ack 7 and receives id 8, which poll 6 acknowledges.
    ASSERT_TRUE(grid.WaitForPolls(7, kWait));
    std::vector<std::string> bodies = grid.PollBodies();
    ASSERT_GE(bodies.size(), 7u);
    EXPECT_EQ(bodies[0], kUndefBody);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(bodies[i], AckBody(7)) << i;
    EXPECT_EQ(bodies[6], AckBody(8));
    // One pause for each failed poll; the two good replies add none.
    EXPECT_EQ(pauses.load(), 4);
}

TEST_F(EventQueueConcurrencyTest, EventsKeepTheirOrderAndEventsWithoutMessageAreSkipped) {
    // The capture begins before Start so that it includes the starting line.
    testing::internal::CaptureStdout();
    queue.Start(grid.EventQueueUrl());
    // The first event has an empty message and must not take a place: the two after it come out as
    // events 0 and 1.
    grid.QueueEventReply(
        Reply(1, {GridEvent{"", "<map><key>x</key><integer>9</integer></map>", false},
                  GridEvent{"TeleportProgress",
                            "<map><key>Info</key><map><key>Message</key>"
                            "<string>sending_dest</string></map></map>"},
                  GridEvent{"EnableSimulator", ""}}));
    grid.QueueEventReply(
        Reply(2, {GridEvent{"ParcelProperties", "<map><key>n</key><integer>3</integer></map>"}}));
    EventQueueReply oddElements = Reply(3, {GridEvent{"CrossedRegion", "<string>x</string>"}});
    // A bare integer stands ahead of the event in this list; it is passed over without losing the
    // event behind it.
    oddElements.rawBody =
        "<llsd><map><key>events</key><array><integer>5</integer><map><key>message</key>"
        "<string>CrossedRegion</string><key>body</key><string>x</string></map></array>"
        "<key>id</key><integer>3</integer></map></llsd>";
    grid.QueueEventReply(oddElements);
    std::vector<EventQueue::Event> events = PopEvents(4);
    // The fourth poll acknowledges the third reply and is read below as PollBodies()[3], so it
    // must have arrived before the queue stops.
    ASSERT_TRUE(grid.WaitForPolls(4, kWait));
    // Stopping before the capture is read lets the thread write its last line, which is checked
    // below.
    queue.Stop();
    std::string log = testing::internal::GetCapturedStdout();

    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].message, "TeleportProgress");
    EXPECT_EQ(events[0].body.Find("Info")->Find("Message")->AsString(), "sending_dest");
    EXPECT_EQ(events[1].message, "EnableSimulator");
    // An event with an empty body text is still delivered, with an undefined body.
    EXPECT_EQ(events[1].body.type, LlsdType::Undefined);
    EXPECT_EQ(events[2].message, "ParcelProperties");
    EXPECT_EQ(events[2].body.Find("n")->AsInteger(), 3);
    EXPECT_EQ(events[3].message, "CrossedRegion");
    EXPECT_EQ(events[3].body.AsString(), "x");
    EventQueue::Event none;
    none.message = "untouched";
    // A pop from an empty queue returns false and leaves the caller's event as it was.
    EXPECT_FALSE(queue.PopEvent(none));
    EXPECT_EQ(none.message, "untouched");

    EXPECT_EQ(grid.PollBodies()[3], AckBody(3));
    std::string port = std::to_string(grid.Server().Port());
    EXPECT_NE(log.find("[EventQueue] starting long-poll against http://127.0.0.1:" + port + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find("[EventQueue] event: TeleportProgress\n[EventQueue] event: EnableSimulator\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("[EventQueue] stopped\n"), std::string::npos) << log;
    // The log names scheme, host and port; the capability's path must stay out of it.
    EXPECT_EQ(log.find("/cap/eq"), std::string::npos) << log;
}

TEST_F(EventQueueConcurrencyTest, EachKindOfBadReplyIsLoggedOnce) {
    // Two of each kind of bad reply, then a good one: every bad one is dropped, each kind
    // leaves one log line, and the good event still arrives.
    const std::vector<std::string> bad = {
        "plain text, no markup",
        "<llsd><array><integer>1</integer></array></llsd>",
        "<llsd><map><key>id</key><integer>4</integer><key>events</key><integer>5</integer>"
        "</map></llsd>",
        "<llsd><map><key>id</key><integer>5</integer><key>events</key><array><map><key>body"
        "</key><integer>1</integer></map></array></map></llsd>",
    };
    testing::internal::CaptureStdout();
    queue.Start(grid.EventQueueUrl());
    // The second round repeats all four kinds, so a line logged for each reply would be counted
    // twice.
    for (int round = 0; round < 2; ++round) {
        for (const std::string& body : bad) {
            EventQueueReply reply;
            reply.rawBody = body;
            grid.QueueEventReply(reply);
        }
    }
    grid.QueueEventReply(Reply(6, {GridEvent{"TeleportProgress", ""}}));
    // Replies are handled in order, so once this event arrives all eight bad ones have been dealt
    // with.
    std::vector<EventQueue::Event> events = PopEvents(1);
    queue.Stop();
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(events.size(), 1u) << log;
    EXPECT_EQ(events[0].message, "TeleportProgress");
    // Counts the occurrences of a text by searching again from one character past each hit.
    const auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    // Together with the check of each kind below, a total of 4 rules out any further "dropped"
    // line.
    EXPECT_EQ(count("[EventQueue] dropped "), 4u) << log;
    for (const char* kind :
         {"[EventQueue] dropped an unreadable reply (root element is not <llsd>)",
          "[EventQueue] dropped a reply that is not an LLSD map",
          "[EventQueue] dropped a reply whose events are not a list",
          "[EventQueue] dropped an event without a message name"}) {
        EXPECT_EQ(count(kind), 1u) << kind << "\n" << log;
    }
    // Two kinds times two rounds. The other two kinds are maps, so they count as answered and
    // polling goes on without a pause.
    EXPECT_EQ(pauses.load(), 4);  // after each unreadable or non-map reply
}

TEST_F(EventQueueConcurrencyTest, StopDuringHeldPollReturnsPromptlyAndRestartPollsAfresh) {
    queue.Start(grid.EventQueueUrl());
    grid.QueueEventReply(Reply(5, {GridEvent{"First", ""}}));
    ASSERT_TRUE(grid.WaitForPolls(2, kWait));
    // The second poll is held by the grid until the test stops the queue.
    for (auto end = std::chrono::steady_clock::now() + kWait;
         grid.HeldPolls() == 0 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(grid.HeldPolls(), 1u);
    auto before = std::chrono::steady_clock::now();
    queue.Stop();
    auto took = std::chrono::steady_clock::now() - before;
    // The grid is still holding the poll, so a quick return shows that Stop breaks off the open
    // request instead of waiting for its answer.
    EXPECT_LT(took, 500ms);

    // Queued events survive the stop, and a new start polls with a fresh ack.
    testing::internal::CaptureStdout();
    queue.Start(grid.EventQueueUrl());
    ASSERT_TRUE(grid.WaitForPolls(3, kWait));
    // The grid keeps its list of bodies across the restart. Index 2 is the first poll of the new
    // run, and it must not carry ack 5 from the old one.
    EXPECT_EQ(grid.PollBodies()[2], kUndefBody);
    EventQueue::Event e;
    ASSERT_TRUE(queue.PopEvent(e));
    EXPECT_EQ(e.message, "First");
    queue.Stop();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[EventQueue] stopped\n"),
              std::string::npos);
}

TEST_F(EventQueueConcurrencyTest, StartWithEmptyUrlOrWhileRunningChangesNothing) {
    testing::internal::CaptureStdout();
    queue.Start("");
    // Gives a thread started by mistake the time to poll or log something.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EventQueue::Event e;
    EXPECT_FALSE(queue.PopEvent(e));
    EXPECT_EQ(grid.Server().RequestCount(), 0u);

    test::ScriptedReply other;
    other.body = "<llsd><map><key>id</key><integer>1</integer></map></llsd>";
    grid.Server().Reply("/cap/other", other);
    queue.Start(grid.EventQueueUrl());
    // Waiting for a first poll makes sure that the queue is running when the second Start comes.
    ASSERT_TRUE(grid.WaitForPolls(1, kWait));
    queue.Start(grid.Url("/cap/other"));
    grid.QueueEventReply(Reply(1));
    // One more poll at the first URL shows that the running queue carried on; /cap/other has a
    // reply ready but must never be asked.
    ASSERT_TRUE(grid.WaitForPolls(2, kWait));
    EXPECT_TRUE(grid.Server().RequestsTo("/cap/other").empty());
}

TEST_F(EventQueueConcurrencyTest, StopDuringPauseWaitsForThePauseToEnd) {
    std::atomic<bool> inPause{false};
    // Declared after `inPause`, so on an early return it is destroyed before the flag that its
    // callback writes to.
    auto queueWithSlowPause = std::make_unique<EventQueue>();
    queueWithSlowPause->pause = [&](std::chrono::milliseconds d) {
        EXPECT_EQ(d, 1000ms);
        inPause = true;
        std::this_thread::sleep_for(200ms);
    };
    grid.QueueEventReply(Reply(1, {GridEvent{"Kept", ""}}));
    grid.QueueEventReply(Status(502));
    queueWithSlowPause->Start(grid.EventQueueUrl());
    for (auto end = std::chrono::steady_clock::now() + kWait;
         !inPause && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(inPause.load());
    auto before = std::chrono::steady_clock::now();
    queueWithSlowPause->Stop();
    // The loop above looks every 5 ms, so Stop normally begins with about 195 of the pause's 200
    // ms left. The bound of 100 ms allows for slow scheduling while still showing that Stop
    // waited.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms);
    // The thread left at its loop test: no poll followed the pause.
    EXPECT_EQ(grid.PollBodies().size(), 2u);
    EventQueue::Event e;
    ASSERT_TRUE(queueWithSlowPause->PopEvent(e));
    EXPECT_EQ(e.message, "Kept");
    queueWithSlowPause.reset();
}

}  // namespace
}  // namespace kt
