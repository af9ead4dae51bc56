#pragma once

// Asks the ObjectMedia capability which media URLs the faces of an object show. One worker
// thread takes requests from a bounded FIFO, de-duplicated by the object's full id for the whole
// session; each reply carries the object's id and is filed under it for the main loop.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/http.h"
#include "core/uuid.h"
#include "services/object_media.h"

namespace kt::session {

// At most this many requests wait; a request past it is refused and its id stays unrecorded,
// so a later frame may ask again.
inline constexpr size_t kMaxQueuedObjectMediaRequests = 256;
// At most this many replies wait for the main loop; the worker takes no new request meanwhile.
inline constexpr size_t kMaxWaitingObjectMediaReplies = 256;

struct ObjectMediaRequest {
    std::string url;  // the ObjectMedia capability
    Uuid objectId;
    uint32_t localId = 0;
};

struct ObjectMediaReply {
    Uuid objectId;
    uint32_t localId = 0;
    bool ok = false;
    std::string error;
    std::vector<MediaEntry> entries;
};

class ObjectMediaWorker {
public:
    ObjectMediaWorker() = default;
    ~ObjectMediaWorker();  // Stop
    ObjectMediaWorker(const ObjectMediaWorker&) = delete;
    ObjectMediaWorker& operator=(const ObjectMediaWorker&) = delete;

    // Queues a request for an object not asked about before in this session; starts the
    // worker on first use. False for an empty URL or null id, a known id, a full queue or after
    // Stop.
    bool Request(const ObjectMediaRequest& request);
    // Whether the object was ever queued.
    bool Requested(const Uuid& objectId) const;
    // The replies that arrived since the last call, by object id (a later reply for the same
    // object replaces an earlier one).
    std::map<Uuid, ObjectMediaReply> TakeReplies();
    // Forgets the session's requests and replies (a teleport: the full ids are of the old
    // world): every id may be asked again, waiting requests and replies go, and the result of
    // the request in flight is dropped when it arrives.
    void Forget();
    // Raised by every Forget: callers that keep their own per-object records compare it to know
    // when to drop them.
    uint64_t Generation() const;
    // Cancels the request in flight, drops what waits and joins the worker. Later requests are
    // refused. Safe to call twice.
    void Stop();

    size_t QueuedCount() const;

private:
    void Run();

    // Guards every member below except thread_ and http_; taken by the main thread and the
    // worker.
    mutable std::mutex objectMediaMutex_;
    std::condition_variable wake_;
    std::deque<ObjectMediaRequest> queue_;
    std::set<Uuid> requestedIds_;
    std::map<Uuid, ObjectMediaReply> objectMediaReplies_;
    bool stopping_ = false;
    // Raised by Forget; a result fetched under an older generation is stale.
    uint64_t generation_ = 0;

    std::thread thread_;  // main thread only
    HttpCancelToken http_;
};

}  // namespace kt::session
