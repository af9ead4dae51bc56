/*
 * Looks up agents' display names on one background thread while callers read a shared cache. A
 * lookup that misses the cache puts the id in the queue and marks it pending; Run takes ids from
 * the front in batches, fetches them with the mutex released, and files each carried id as cached,
 * bad or to be retried later. All these tables are guarded by displayNameMutex, and functions
 * ending in Locked expect the caller to hold it. Requests are refused before Start and after
 * Shutdown, which is final.
 */
#include "session/display_name_worker.h"

#include <algorithm>
#include <chrono>

namespace kt::session {

namespace {

// One call carries about two dozen ids (the request line is kept near 1000 characters); the
// worker offers a few more so that a call is always full while the queue is long.
constexpr size_t kOfferPerCall = 32;
// The longest single wait of the worker while it backs off: a test clock is read again after it.
constexpr std::chrono::milliseconds kBackOffPoll{50};

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

DisplayNameWorker::DisplayNameWorker()
    : DisplayNameWorker(
          [](const std::string& url, const std::vector<Uuid>& ids, HttpCancelToken& cancel) {
              return FetchDisplayNames(url, ids, &cancel);
          },
          SteadyMs) {}

// An empty clock falls back to the steady clock, so now_ can be called without a check; `fetch`
// has no such fallback.
DisplayNameWorker::DisplayNameWorker(FetchFunction fetch, Clock now)
    : fetch_(std::move(fetch)), now_(now ? std::move(now) : Clock(SteadyMs)) {}

DisplayNameWorker::~DisplayNameWorker() { Shutdown(); }

// An empty address leaves the worker off, and requests are then refused. The flag is set under the
// lock, so only one call gets past it.
void DisplayNameWorker::Start(const std::string& url) {
    if (url.empty()) return;
    {
        std::lock_guard<std::mutex> lock(displayNameMutex);
        if (started_ || stopping_) return;
        started_ = true;
    }
    // Written before the thread is created, which is why Run may read it without the lock.
    url_ = url;
    thread_ = std::thread([this] { Run(); });
}

// The order matters: the flag is set under the lock so that a worker about to wait cannot miss it,
// the token tells a running fetch to give up, and the lock is released before the join because Run
// needs it to see the flag. A second call finds nothing to join.
void DisplayNameWorker::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(displayNameMutex);
        stopping_ = true;
        queue_.clear();
    }
    cancel_.Cancel();
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool DisplayNameWorker::Started() const {
    std::lock_guard<std::mutex> lock(displayNameMutex);
    return started_ && !stopping_;
}

bool DisplayNameWorker::Request(const Uuid& id) {
    const int64_t now = now_();
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(displayNameMutex);
        queued = RequestLocked(id, now);
    }
    if (queued) wake_.notify_one();
    return queued;
}

// Returns true only if the id was newly queued, which is when the caller has to wake the worker.
// Cached, pending and bad ids are refused, and so are failed ones until their retry time.
bool DisplayNameWorker::RequestLocked(const Uuid& id, int64_t now) {
    if (id.IsNull() || !started_ || stopping_) return false;
    if (displayNameCache.count(id) || displayNamePending.count(id) || displayNameBadIds.count(id))
        return false;
    if (auto it = retryNotBefore_.find(id); it != retryNotBefore_.end()) {
        if (now < it->second) return false;
        retryNotBefore_.erase(it);
    }
    // A full queue refuses the id without marking it pending, so a later call can ask again.
    if (queue_.size() >= kMaxQueued) return false;
    queue_.push_back(id);
    displayNamePending.insert(id);
    return true;
}

// With "Sky" cached for "Blue Heron" the result is "Sky(blue.heron)". A default, empty or
// identical display name gives the fallback unchanged, as does an id not cached yet, which is
// queued for a later call.
std::string DisplayNameWorker::GetDisplayName(const Uuid& id, const std::string& fallback) {
    if (id.IsNull() || fallback.empty()) return fallback;
    const int64_t now = now_();
    bool queued = false;
    std::string result = fallback;
    {
        std::lock_guard<std::mutex> lock(displayNameMutex);
        auto it = displayNameCache.find(id);
        if (it != displayNameCache.end()) {
            const AgentDisplayName& entry = it->second;
            if (!entry.isDefault && !entry.displayName.empty() && entry.displayName != fallback)
                result = entry.displayName + "(" + UserNameOf(fallback) + ")";
        } else {
            queued = RequestLocked(id, now);
        }
    }
    if (queued) wake_.notify_one();
    return result;
}

std::string DisplayNameWorker::NameTagLabel(const Uuid& id, const std::string& firstName,
                                            const std::string& lastName) {
    if (id.IsNull()) return {};
    // Copied out under a short lock: Request below locks the same mutex, and a std::mutex must not
    // be locked twice by one thread.
    std::string displayName;
    {
        std::lock_guard<std::mutex> lock(displayNameMutex);
        auto it = displayNameCache.find(id);
        if (it != displayNameCache.end()) displayName = it->second.displayName;
    }
    if (displayName.empty()) {
        // Not cached (or cached without a name): ask, unless asked already.
        Request(id);
        // Empty means there is no label yet. For an entry cached without a name Request refuses
        // the id, so nothing is queued again.
        return {};
    }
    // "Blue" and "Heron" give "blue.heron"; with no last name it is just "blue".
    std::string user = firstName;
    if (!lastName.empty()) user += "." + lastName;
    return displayName + "(" + LowerAscii(user) + ")";
}

std::optional<AgentDisplayName> DisplayNameWorker::Find(const Uuid& id) const {
    std::lock_guard<std::mutex> lock(displayNameMutex);
    auto it = displayNameCache.find(id);
    if (it == displayNameCache.end()) return std::nullopt;
    return it->second;
}

// Reads and clears in one step, so a change set by the worker in between is not lost.
bool DisplayNameWorker::TakeNamesChanged() { return namesChanged.exchange(false); }

bool DisplayNameWorker::IsPending(const Uuid& id) const {
    std::lock_guard<std::mutex> lock(displayNameMutex);
    return displayNamePending.count(id) != 0;
}

bool DisplayNameWorker::IsBad(const Uuid& id) const {
    std::lock_guard<std::mutex> lock(displayNameMutex);
    return displayNameBadIds.count(id) != 0;
}

size_t DisplayNameWorker::CachedCount() const {
    std::lock_guard<std::mutex> lock(displayNameMutex);
    return displayNameCache.size();
}

size_t DisplayNameWorker::QueuedCount() const {
    std::lock_guard<std::mutex> lock(displayNameMutex);
    return queue_.size();
}

// Only the first blank becomes a dot: "Blue Heron" gives "blue.heron".
std::string DisplayNameWorker::UserNameOf(const std::string& legacyName) {
    std::string user = legacyName;
    if (size_t blank = user.find(' '); blank != std::string::npos) user[blank] = '.';
    return LowerAscii(std::move(user));
}

void DisplayNameWorker::Run() {
    std::unique_lock<std::mutex> lock(displayNameMutex);
    for (;;) {
        if (stopping_) return;
        if (queue_.empty()) {
            // Waits without a predicate; the loop checks the stop flag and the queue again after
            // every wake, so a spurious one does no harm.
            wake_.wait(lock);
            continue;
        }
        const int64_t now = now_();
        if (now < resumeAt_) {
            // With 120 ms left the waits are 50, 50 and 20 ms. A new request may wake it early,
            // but the check above sends it back to waiting.
            wake_.wait_for(lock, std::min<std::chrono::milliseconds>(
                                     kBackOffPoll, std::chrono::milliseconds(resumeAt_ - now)));
            continue;
        }
        const size_t offered = std::min(queue_.size(), kOfferPerCall);
        // A copy, as the queue may grow while the lock is released. The ids stay queued until the
        // reply shows how many were carried.
        std::vector<Uuid> batch(queue_.begin(), queue_.begin() + static_cast<long>(offered));

        // Released during the network call, so lookups from other threads do not wait for it.
        lock.unlock();
        DisplayNamesResult result = fetch_(url_, batch, cancel_);
        lock.lock();
        // Must come before the erase below: Shutdown has emptied the queue, and the carried ids
        // are no longer in it.
        if (stopping_) return;

        // Only the worker takes from the front, so the carried ids are still there.
        const size_t carried =
            result.carried == 0 ? offered : std::min(result.carried, batch.size());
        // With 32 offered and 24 carried, 8 stay at the front for the next call. A count of 0
        // takes the whole offer as carried, so the same ids cannot hold up the queue forever.
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(carried));
        const int64_t after = now_();
        if (!result.ok) {
            for (size_t i = 0; i < carried; ++i) NoteFailureLocked(batch[i], after);
            // Two delays apply after a failure: each carried id gets its own retry time, and the
            // worker pauses before the next call, doubling that pause up to kMaxBackOffMs until a
            // call succeeds.
            backOffMs_ =
                backOffMs_ == 0 ? kFirstBackOffMs : std::min(backOffMs_ * 2, kMaxBackOffMs);
            resumeAt_ = after + backOffMs_;
            continue;
        }
        backOffMs_ = 0;
        resumeAt_ = 0;
        std::set<Uuid> answered;
        for (const AgentDisplayName& agent : result.agents) {
            StoreLocked(agent);
            answered.insert(agent.id);
        }
        // Ids the service did not know are never asked again. Only ids this call asked for are
        // marked, so a reply cannot fill the table with ids of its choosing; an asked id that
        // the reply left out altogether counts as unknown too.
        for (size_t i = 0; i < carried; ++i) {
            const Uuid& id = batch[i];
            if (!id.IsNull() && !answered.count(id)) MarkBadLocked(id);
        }
        // A reply without any names leaves the flag alone, so it reports no change.
        if (!answered.empty()) namesChanged.exchange(true);
    }
}

void DisplayNameWorker::StoreLocked(const AgentDisplayName& agent) {
    auto it = displayNameCache.find(agent.id);
    if (it != displayNameCache.end()) {
        // Replaced in place; the id keeps its position in cacheOrder_ and is not listed twice.
        it->second = agent;
        return;
    }
    // Evicts the entry stored first, however recently it was read.
    while (displayNameCache.size() >= kMaxCached && !cacheOrder_.empty()) {
        const Uuid oldest = cacheOrder_.front();
        cacheOrder_.pop_front();
        displayNameCache.erase(oldest);
        // An answered id stays pending while it is cached, so the mark must go with the entry, or
        // the id could never be requested again.
        displayNamePending.erase(oldest);
    }
    displayNameCache.emplace(agent.id, agent);
    cacheOrder_.push_back(agent.id);
}

void DisplayNameWorker::MarkBadLocked(const Uuid& id) {
    displayNamePending.erase(id);
    // An id already marked is not added to the order list again, which keeps set and list the same
    // size.
    if (!displayNameBadIds.insert(id).second) return;
    badOrder_.push_back(id);
    // Beyond kMaxCached the oldest marks are dropped, and those ids may be asked for again.
    while (badOrder_.size() > kMaxCached) {
        displayNameBadIds.erase(badOrder_.front());
        badOrder_.pop_front();
    }
}

void DisplayNameWorker::NoteFailureLocked(const Uuid& id, int64_t now) {
    displayNamePending.erase(id);
    if (id.IsNull()) return;
    // Expired entries go first; the map never holds more than the cache's bound.
    for (auto it = retryNotBefore_.begin(); it != retryNotBefore_.end();)
        it = now >= it->second ? retryNotBefore_.erase(it) : std::next(it);
    // If no entry had expired and the map is full, the first in its order goes, whatever its
    // deadline; that id may then be retried early.
    if (retryNotBefore_.size() >= kMaxCached) retryNotBefore_.erase(retryNotBefore_.begin());
    retryNotBefore_[id] = now + kRetryAfterFailureMs;
}

}  // namespace kt::session
