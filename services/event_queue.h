#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/http.h"
#include "core/llsd.h"

namespace kt {

// Long-polls a region's EventQueueGet capability on a thread of its own and keeps the events the
// simulator pushes until the main thread pops them. Start, Stop, PopEvent and the destructor are
// called from one thread other than the poll thread.
class EventQueue {
public:
    struct Event {
        std::string message;  // such as "TeleportFinish"
        LlsdValue body;       // Undefined when the event had none
    };

    EventQueue() = default;
    ~EventQueue();  // stops, then drops every queued event
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Polls `url` on a new thread with a fresh ack. Does nothing for an empty URL or while a poll
    // thread runs (it keeps its URL).
    void Start(const std::string& url);
    // Aborts the poll in flight and waits for the thread. A running 1000 ms pause after a failed
    // poll is not cut short. Queued events stay.
    void Stop();
    // Moves the oldest event into `event`; false (event untouched) when none is queued.
    bool PopEvent(Event& event);

    // How the poll thread waits after a failed poll (always asked for 1000 ms). Tests replace it
    // before Start so they need not sleep; it is read only by the poll thread.
    std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };

private:
    void Run(std::string url);
    void QueueEvents(const LlsdValue& events);
    // Bad replies are dropped and each kind is logged once per Start: a simulator answering
    // every poll with garbage must not add a log line each time.
    enum DropKind : uint32_t {
        kUnreadableReply = 1,
        kReplyNotMap = 2,
        kEventsNotList = 4,
        kEventWithoutName = 8,
    };
    void LogDropOnce(uint32_t kind, const std::string& what);
    uint32_t loggedDrops = 0;  // DropKind bits; the poll thread's (Start resets it)

    std::thread pollThread;
    std::atomic<bool> stopRequested{false};
    HttpCancelToken cancelToken;
    // Guards `events` only; the poll thread holds it across one reply's events, PopEvent for one
    // move.
    std::mutex queueMutex;
    std::deque<Event> events;
};

}  // namespace kt
