/*
 * Plays the display name service for tests. The server calls Answer for a request; it records the
 * asked ids, waits while replies are held, then returns either a scripted failure or the agents
 * and bad ids as LLSD XML. The test steers this from its own thread through the setters and reads
 * the records through the getters, all under one mutex.
 */
#include "tests/support/display_names_route.h"

#include <algorithm>

namespace kt::test {

namespace {

std::vector<Uuid> IdsOfQuery(const std::string& target) {
    std::vector<Uuid> ids;
    size_t pos = target.find('?');
    while (pos != std::string::npos) {
        const size_t start = pos + 1;
        const size_t end = target.find('&', start);
        // For the last pair end is npos, so substr runs to the end of the text and the loop then
        // stops. "?ids=A&x=1&ids=B" yields A and B.
        const std::string pair = target.substr(start, end - start);
        if (pair.rfind("ids=", 0) == 0) ids.push_back(Uuid::FromString(pair.substr(4)));
        pos = end;
    }
    return ids;
}

}  // namespace

DisplayNamesRoute::DisplayNamesRoute(HttpTestServer& server, const std::string& path) {
    server.Handle(path, [this](const RecordedRequest& request) { return Answer(request); });
}

DisplayNamesRoute::~DisplayNamesRoute() {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    released_.notify_all();
}

void DisplayNamesRoute::FailNext(size_t count, int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces what was left of an earlier count instead of adding to it.
    failCount_ = count;
    failStatus_ = status;
}

void DisplayNamesRoute::SetUnknown(const std::set<Uuid>& ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    unknown_ = ids;
}

void DisplayNamesRoute::Hold(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = on;
    if (!on) released_.notify_all();
}

void DisplayNamesRoute::Release() { Hold(false); }

void DisplayNamesRoute::SetExtraAgents(std::vector<Uuid> ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    extra_ = std::move(ids);
}

std::vector<std::vector<Uuid>> DisplayNamesRoute::Batches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return batches_;
}

size_t DisplayNamesRoute::RequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return batches_.size();
}

size_t DisplayNamesRoute::MaxConcurrent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return maxConcurrent_;
}

size_t DisplayNamesRoute::InFlight() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inFlight_;
}

std::string DisplayNamesRoute::DisplayNameFor(const Uuid& id) {
    // An id whose last byte is 0x2A gives "Name 42", so ids that differ only in other bytes share
    // a name.
    return "Name " + std::to_string(id.bytes[15]);
}

ScriptedReply DisplayNamesRoute::Answer(const RecordedRequest& request) {
    const std::vector<Uuid> ids = IdsOfQuery(request.target);
    std::unique_lock<std::mutex> lock(mutex_);
    // Recorded before the wait, so a test can see a request that is still held.
    batches_.push_back(ids);
    ++inFlight_;
    maxConcurrent_ = std::max(maxConcurrent_, inFlight_);
    // The wait gives up the mutex, which lets further requests arrive and the test call Release.
    // As the lock is held everywhere else, more than one request counts as in flight only while
    // replies are held.
    released_.wait(lock, [this] { return !hold_ || closing_; });
    --inFlight_;
    // Checked after the wait, so FailNext also affects requests already held, and failures are
    // used up in the order the replies go on.
    if (failCount_ > 0) {
        --failCount_;
        return MakeReply(failStatus_, "", "text/plain");
    }
    std::string agents;
    std::string bad;
    auto addAgent = [&agents](const Uuid& id) {
        agents += "<map><key>id</key><uuid>" + id.ToString() +
                  "</uuid><key>display_name</key><string>" + DisplayNameFor(id) +
                  "</string><key>sl_id</key><string>user." + std::to_string(id.bytes[15]) +
                  "</string><key>is_display_name_default</key><boolean>0</boolean></map>";
    };
    for (const Uuid& id : ids) {
        if (unknown_.count(id))
            bad += "<uuid>" + id.ToString() + "</uuid>";
        else
            addAgent(id);
    }
    // Extra agents aren't compared with the unknown or asked ids, so one id can appear twice.
    for (const Uuid& id : extra_) addAgent(id);
    return MakeReply(200,
                     "<llsd><map><key>agents</key><array>" + agents +
                         "</array><key>bad_ids</key><array>" + bad + "</array></map></llsd>",
                     "application/llsd+xml");
}

}  // namespace kt::test
