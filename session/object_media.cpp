/*
 * Carries requests from the caller to one worker thread and its replies back, all under one mutex
 * that is released during the HTTP fetch. The worker sleeps until there is both a request and room
 * for its reply, so Request, TakeReplies, Forget and Stop each wake it after their change.
 */
#include "session/object_media.h"

#include <utility>

namespace kt::session {

ObjectMediaWorker::~ObjectMediaWorker() { Stop(); }

bool ObjectMediaWorker::Request(const ObjectMediaRequest& request) {
    if (request.url.empty() || request.objectId.IsNull()) return false;
    {
        std::lock_guard<std::mutex> lock(objectMediaMutex_);
        if (stopping_ || requestedIds_.count(request.objectId)) return false;
        if (queue_.size() >= kMaxQueuedObjectMediaRequests) return false;
        // Recorded on acceptance, not on reply, so a failed lookup is not repeated until Forget.
        // The checks above come first, so a refused id stays free.
        requestedIds_.insert(request.objectId);
        queue_.push_back(request);
    }
    wake_.notify_one();
    // The wake-up before the start is not lost, because Run tests the queue before it sleeps.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    return true;
}

bool ObjectMediaWorker::Requested(const Uuid& objectId) const {
    std::lock_guard<std::mutex> lock(objectMediaMutex_);
    return requestedIds_.count(objectId) != 0;
}

size_t ObjectMediaWorker::QueuedCount() const {
    std::lock_guard<std::mutex> lock(objectMediaMutex_);
    return queue_.size();
}

std::map<Uuid, ObjectMediaReply> ObjectMediaWorker::TakeReplies() {
    std::map<Uuid, ObjectMediaReply> out;
    {
        std::lock_guard<std::mutex> lock(objectMediaMutex_);
        out.swap(objectMediaReplies_);
    }
    // With the replies at their limit the worker is asleep, and taking them makes room.
    if (!out.empty()) wake_.notify_one();
    return out;
}

void ObjectMediaWorker::Forget() {
    {
        std::lock_guard<std::mutex> lock(objectMediaMutex_);
        ++generation_;
        queue_.clear();
        requestedIds_.clear();
        objectMediaReplies_.clear();
    }
    // The worker may have waited for room among the replies.
    wake_.notify_one();
}

uint64_t ObjectMediaWorker::Generation() const {
    std::lock_guard<std::mutex> lock(objectMediaMutex_);
    return generation_;
}

void ObjectMediaWorker::Stop() {
    {
        std::lock_guard<std::mutex> lock(objectMediaMutex_);
        stopping_ = true;
        queue_.clear();
    }
    // Comes after stopping_ is set, so that the worker returns from the cancelled fetch instead of
    // taking another request.
    http_.Cancel();
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ObjectMediaWorker::Run() {
    for (;;) {
        ObjectMediaRequest request;
        uint64_t generation = 0;
        {
            std::unique_lock<std::mutex> lock(objectMediaMutex_);
            wake_.wait(lock, [this] {
                return stopping_ || (!queue_.empty() &&
                                     objectMediaReplies_.size() < kMaxWaitingObjectMediaReplies);
            });
            if (stopping_) return;
            request = std::move(queue_.front());
            queue_.pop_front();
            // Copied along with the request: if it was taken under generation 3 and Forget raises
            // that to 4 during the fetch, the result is dropped below.
            generation = generation_;
        }
        ObjectMediaResult result = FetchObjectMedia(request.url, request.objectId, &http_);
        ObjectMediaReply reply;
        reply.objectId = request.objectId;
        reply.localId = request.localId;
        reply.ok = result.ok;
        reply.error = std::move(result.error);
        reply.entries = std::move(result.entries);
        std::lock_guard<std::mutex> lock(objectMediaMutex_);
        if (stopping_) return;
        if (generation != generation_) continue;  // asked before a Forget
        objectMediaReplies_[reply.objectId] = std::move(reply);
    }
}

}  // namespace kt::session
