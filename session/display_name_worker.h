#pragma once

// Display names of agents, fetched from the grid's GetDisplayNames capability by one worker
// thread that batches the ids the windows and the name tags ask about, and the table of what
// came back. The main thread asks (Request, GetDisplayName, NameTagLabel); the worker fetches;
// both sides meet under displayNameMutex.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/http.h"
#include "core/uuid.h"
#include "services/display_names.h"

namespace kt::session {

class DisplayNameWorker {
public:
    // One GetDisplayNames call: how many ids of the list it carried, what came back. The
    // token ends a call in flight at shutdown.
    using FetchFunction = std::function<DisplayNamesResult(
        const std::string& url, const std::vector<Uuid>& ids, HttpCancelToken& cancel)>;
    // Steady time in milliseconds; tests step their own clock.
    using Clock = std::function<int64_t()>;

    // Ids waiting for the worker; a request past this is refused and the id stays unmarked.
    static constexpr size_t kMaxQueued = 1024;
    // Names kept; at the cap the oldest entry leaves (with its pending mark, so it can be asked
    // again). Ids the service did not know are kept up to the same number.
    static constexpr size_t kMaxCached = 4096;
    // An id whose request failed is not queued again for this long.
    static constexpr int64_t kRetryAfterFailureMs = 30000;
    // After a failed request the worker waits 1 s, doubling with each failure in a row up to
    // 30 s; a request that succeeds ends the back-off.
    static constexpr int64_t kFirstBackOffMs = 1000;
    static constexpr int64_t kMaxBackOffMs = 30000;

    // Fetches with FetchDisplayNames on the steady clock.
    DisplayNameWorker();
    DisplayNameWorker(FetchFunction fetch, Clock now);
    ~DisplayNameWorker();  // Shutdown
    DisplayNameWorker(const DisplayNameWorker&) = delete;
    DisplayNameWorker& operator=(const DisplayNameWorker&) = delete;

    // Keeps the GetDisplayNames URL and starts the thread. Once per session; an empty URL or a
    // second call does nothing (no capability: every look-up gives its fallback).
    void Start(const std::string& url);
    // Cancels the request in flight, stops and joins the thread. Queued ids are dropped. Safe
    // twice; later requests are refused.
    void Shutdown();
    bool Started() const;

    // Queues the id for the worker and marks it pending. False, and nothing marked, for a null
    // id, before Start or after Shutdown, when the id is cached, pending, unknown to the service,
    // failed less than 30 s ago, or when the queue is full.
    bool Request(const Uuid& id);

    // The label the chat and profile windows show for an agent: with a cached name of the
    // agent's own choosing that differs from `fallback`, that name directly followed by the
    // fallback's user-name form in parentheses ("Sam Smith" -> "sam.smith"); otherwise the
    // fallback, and an id with no entry is requested. A null id or an empty fallback gives the
    // fallback and asks nothing.
    std::string GetDisplayName(const Uuid& id, const std::string& fallback);
    // The name tag's label for an avatar with the given legacy names: the cached display name
    // directly followed by the lower-cased user name (first name, a full stop and the last name
    // when there is one) in parentheses. Empty while no name is cached; the id is requested then.
    std::string NameTagLabel(const Uuid& id, const std::string& firstName,
                             const std::string& lastName);

    std::optional<AgentDisplayName> Find(const Uuid& id) const;
    // True once after the worker stored a name; the main loop redraws the named windows then.
    bool TakeNamesChanged();

    // For tests and diagnostics.
    bool IsPending(const Uuid& id) const;
    bool IsBad(const Uuid& id) const;
    size_t CachedCount() const;
    size_t QueuedCount() const;

    // "sam.smith" for "Sam Smith", "sam" for "Sam": the first blank becomes a full stop.
    static std::string UserNameOf(const std::string& legacyName);

private:
    void Run();
    // Needs displayNameMutex.
    void StoreLocked(const AgentDisplayName& agent);
    void MarkBadLocked(const Uuid& id);
    void NoteFailureLocked(const Uuid& id, int64_t now);
    bool RequestLocked(const Uuid& id, int64_t now);

    const FetchFunction fetch_;
    const Clock now_;
    std::string url_;  // written by Start before the thread starts, read-only afterwards
    std::thread thread_;
    HttpCancelToken cancel_;

    // Guards everything below; taken by the main thread (look-ups, requests) and by the worker
    // (taking a batch, storing a reply), never while a request is in flight.
    mutable std::mutex displayNameMutex;
    std::condition_variable wake_;  // an id was queued or the worker stops
    bool started_ = false;
    bool stopping_ = false;
    std::map<Uuid, AgentDisplayName> displayNameCache;
    std::deque<Uuid> cacheOrder_;  // oldest first
    std::set<Uuid> displayNamePending;
    std::set<Uuid> displayNameBadIds;
    std::deque<Uuid> badOrder_;
    std::deque<Uuid> queue_;                  // requested, not yet carried by a call
    std::map<Uuid, int64_t> retryNotBefore_;  // failed ids and when they may be asked again
    int64_t backOffMs_ = 0;                   // 0: the last request did not fail
    int64_t resumeAt_ = 0;                    // no request before this time

    std::atomic<bool> namesChanged{false};
};

}  // namespace kt::session
