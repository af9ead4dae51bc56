/*
 * Keeps a long poll running against a region's event queue on its own thread and hands the
 * received events to another thread through a locked queue. Start launches Run, which posts the
 * last acknowledged id, reads the reply and passes its events to QueueEvents; the consumer takes
 * them out one at a time with PopEvent. Stop ends the poll and joins the thread, after which Start
 * may be called again.
 */
#include "services/event_queue.h"

#include <iostream>

#include "core/number_text.h"
#include "services/capabilities.h"

namespace kt {

namespace {

constexpr uint32_t kPollReceiveTimeoutMs = 75000;
constexpr std::chrono::milliseconds kRetryPause{1000};

// Before any id has been received the ack is sent as undef; after a reply with id 7, the next body
// carries the integer 7.
std::string PollBody(bool haveAck, int64_t ack) {
    std::string body = "<llsd><map><key>ack</key>";
    if (haveAck) {
        body += "<integer>" + Int64ToText(ack) + "</integer>";
    } else {
        body += "<undef />";
    }
    body += "<key>done</key><boolean>0</boolean></map></llsd>";
    return body;
}

}  // namespace

EventQueue::~EventQueue() {
    // The thread uses this object's members, so it must be joined before they are destroyed;
    // destroying a std::thread that is still joinable would also terminate the program.
    Stop();
    std::lock_guard<std::mutex> lock(queueMutex);
    events.clear();
}

void EventQueue::Start(const std::string& url) {
    // The thread stays joinable until Stop joins it, so a second Start without a Stop in between
    // does nothing, even with a different URL.
    if (url.empty() || pollThread.joinable()) return;
    // The state left by an earlier Stop is cleared before the thread exists. Done later, the new
    // thread could see the old flag and leave at once.
    stopRequested = false;
    cancelToken.Reset();
    loggedDrops = 0;
    pollThread = std::thread(&EventQueue::Run, this, url);
}

void EventQueue::Stop() {
    // The flag goes first, so a POST that begins after the cancel fails at once and the thread
    // then sees the flag.
    stopRequested = true;
    cancelToken.Cancel();
    // Waits for Run to return, so this must not be called from the poll thread, which cannot join
    // itself.
    if (pollThread.joinable()) pollThread.join();
}

bool EventQueue::PopEvent(Event& event) {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (events.empty()) return false;
    event = std::move(events.front());
    events.pop_front();
    return true;
}

void EventQueue::Run(std::string url) {
    std::cout << "[EventQueue] starting long-poll against " << UrlOrigin(url) << std::endl;
    int64_t ack = 0;
    bool haveAck = false;
    while (!stopRequested) {
        HttpResponse http = HttpPostCancellable(url, "application/llsd+xml", PollBody(haveAck, ack),
                                                kPollReceiveTimeoutMs, cancelToken);
        // Checked right after the blocking call, so a cancelled request is not treated as a
        // failure to retry, and a reply that arrives during Stop is discarded.
        if (stopRequested) break;
        if (!http.ok || http.status != 200) {
            pause(kRetryPause);
            continue;
        }
        LlsdParseResult reply = ParseLlsdXml(http.body);
        if (!reply.ok) {
            LogDropOnce(kUnreadableReply, "an unreadable reply (" + reply.error + ")");
            pause(kRetryPause);
            continue;
        }
        if (reply.value.type != LlsdType::Map) {
            LogDropOnce(kReplyNotMap, "a reply that is not an LLSD map");
            pause(kRetryPause);
            continue;
        }
        // A reply without an id leaves the earlier ack in place, and so does a failed poll, which
        // means the next request repeats the last id received.
        if (const LlsdValue* id = reply.value.Find("id")) {
            ack = id->AsInteger();
            haveAck = true;
        }
        const LlsdValue* received = reply.value.Find("events");
        if (received != nullptr && received->type == LlsdType::Array &&
            !received->arrayValue.empty()) {
            QueueEvents(*received);
        } else if (received != nullptr && received->type != LlsdType::Array) {
            LogDropOnce(kEventsNotList, "a reply whose events are not a list");
        }
    }
    std::cout << "[EventQueue] stopped" << std::endl;
}

void EventQueue::LogDropOnce(uint32_t kind, const std::string& what) {
    // Each kind is a bit in the mask, so kinds need distinct bits to be logged independently.
    // Start clears the mask, giving each run its own first message.
    if (loggedDrops & kind) return;
    loggedDrops |= kind;
    std::cout << "[EventQueue] dropped " << what << "; more of this kind are dropped unlogged"
              << std::endl;
}

void EventQueue::QueueEvents(const LlsdValue& received) {
    // One reply's events enter the queue together, so the main thread sees all of them or none.
    std::lock_guard<std::mutex> lock(queueMutex);
    for (const LlsdValue& element : received.arrayValue) {
        const LlsdValue* message = element.Find("message");
        if (message == nullptr) {
            LogDropOnce(kEventWithoutName, "an event without a message name");
            continue;
        }
        Event event;
        event.message = message->AsString();
        // An event without a body is still queued, with its body left at the default value.
        if (const LlsdValue* body = element.Find("body")) event.body = *body;
        std::cout << "[EventQueue] event: " << event.message << std::endl;
        events.push_back(std::move(event));
    }
}

}  // namespace kt
