#pragma once

// A GetDisplayNames capability on a test HTTP server: it answers each request with one agent per
// asked id ("Name <n>", user name "user.<n>", not the default name) and records what it saw: the
// ids of each request in order, and how many requests were in flight at once. It can fail a
// number of requests with a status, hold every reply until released, or name ids as unknown.

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "grid/http_test_server.h"

namespace kt::test {

class DisplayNamesRoute {
public:
    // Serves `path` on `server`; the route must outlive the server's serving.
    DisplayNamesRoute(HttpTestServer& server, const std::string& path);
    ~DisplayNamesRoute();  // releases held replies

    // The next `count` requests answer `status` with an empty body.
    void FailNext(size_t count, int status);
    // Ids answered as bad ids instead of agents.
    void SetUnknown(const std::set<Uuid>& ids);
    // Replies wait until Release (or the destructor).
    void Hold(bool on);
    void Release();
    // Replies carry these agents besides the asked ones (a reply the service pads).
    void SetExtraAgents(std::vector<Uuid> ids);

    std::vector<std::vector<Uuid>> Batches() const;  // one per request, in arrival order
    size_t RequestCount() const;
    size_t MaxConcurrent() const;
    size_t InFlight() const;

    // "Name <n>" where n is the id's last byte in decimal; what the route answers.
    static std::string DisplayNameFor(const Uuid& id);

private:
    ScriptedReply Answer(const RecordedRequest& request);

    // Guards every member below; taken by the server threads and the test.
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool hold_ = false;
    bool closing_ = false;
    size_t failCount_ = 0;
    int failStatus_ = 500;
    std::set<Uuid> unknown_;
    std::vector<Uuid> extra_;
    std::vector<std::vector<Uuid>> batches_;
    size_t inFlight_ = 0;
    size_t maxConcurrent_ = 0;
};

}  // namespace kt::test
