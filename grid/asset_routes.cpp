/*
 * Serves scripted assets on a loopback HTTP server by installing one handler per route. The test
 * thread writes replies, route defaults and holds into maps, and the server's threads read them in
 * Answer under the same mutex. Answer records the request, then prefers the id's own reply, then
 * the route's, then a 404. For a held id it alters the scripted reply so that the body trickles,
 * and the server asks Held while it sends whether to go on waiting.
 */
#include "grid/asset_routes.h"

namespace kt::test {

namespace {

constexpr AssetRoute kRoutes[] = {AssetRoute::Texture,     AssetRoute::Mesh,
                                  AssetRoute::Asset,       AssetRoute::Materials,
                                  AssetRoute::ObjectMedia, AssetRoute::Appearance};

// The id a request names: a query parameter ending in "_id", or the first 36-character id in the
// body (the object media request's LLSD). Null when none.
Uuid RequestedId(const RecordedRequest& request) {
    const size_t query = request.target.find('?');
    if (query != std::string::npos) {
        const std::string q = request.target.substr(query + 1);
        size_t pos = 0;
        while (pos < q.size()) {
            size_t end = q.find('&', pos);
            if (end == std::string::npos) end = q.size();
            const std::string pair = q.substr(pos, end - pos);
            const size_t eq = pair.find('=');
            // The first pair whose name ends in _id wins. For texture_id=X the equals sign is at
            // 10 and the three characters from 7 are compared.
            if (eq != std::string::npos && eq >= 3 && pair.compare(eq - 3, 3, "_id") == 0) {
                return Uuid::FromString(pair.substr(eq + 1));
            }
            pos = end + 1;
        }
    }
    const size_t open = request.body.find("<uuid>");
    // 6 is the length of the tag; a body with fewer than 36 characters after it names no id.
    if (open != std::string::npos && request.body.size() - open - 6 >= 36) {
        return Uuid::FromString(request.body.substr(open + 6, 36));
    }
    return Uuid();
}

}  // namespace

AssetRoutes::AssetRoutes(HttpTestServer& server) : server_(server) {
    for (AssetRoute route : kRoutes) {
        const auto answer = [this, route](const RecordedRequest& r) { return Answer(route, r); };
        server_.Handle(PathOf(route), answer);
        // The server looks handlers up by exact path, so the form with the slash needs its own
        // entry.
        server_.Handle(PathOf(route) + "/", answer);
    }
}

std::string AssetRoutes::PathOf(AssetRoute route) {
    switch (route) {
        case AssetRoute::Texture:
            return "/cap/texture";
        case AssetRoute::Mesh:
            return "/cap/mesh";
        case AssetRoute::Asset:
            return "/cap/asset";
        case AssetRoute::Materials:
            return "/cap/materials";
        case AssetRoute::ObjectMedia:
            return "/cap/objectmedia";
        case AssetRoute::Appearance:
            return "/cap/appearance";
    }
    return "/cap/unknown";
}

std::string AssetRoutes::Url(AssetRoute route) const { return server_.Url(PathOf(route)); }

void AssetRoutes::SetAsset(AssetRoute route, const Uuid& id, std::string bytes) {
    SetReply(route, id, MakeReply(200, std::move(bytes), "application/octet-stream"));
}

void AssetRoutes::SetReply(AssetRoute route, const Uuid& id, ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[{static_cast<int>(route), id}] = std::move(reply);
}

void AssetRoutes::Forget(AssetRoute route, const Uuid& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.erase({static_cast<int>(route), id});
}

void AssetRoutes::SetRouteReply(AssetRoute route, ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    routeReplies_[static_cast<int>(route)] = std::move(reply);
}

size_t AssetRoutes::RequestCount(AssetRoute route, const Uuid& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find({static_cast<int>(route), id});
    return it == counts_.end() ? 0 : it->second;
}

size_t AssetRoutes::RouteRequestCount(AssetRoute route) const {
    return RouteRequests(route).size();
}

std::vector<RecordedRequest> AssetRoutes::RouteRequests(AssetRoute route) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(static_cast<int>(route));
    return it == requests_.end() ? std::vector<RecordedRequest>{} : it->second;
}

void AssetRoutes::Hold(AssetRoute route, const Uuid& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    holds_.insert({static_cast<int>(route), id});
}

void AssetRoutes::Release(AssetRoute route, const Uuid& id) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holds_.erase({static_cast<int>(route), id});
    }
    // The hold is erased first, so a woken writer finds Held false. This wakes the stalled replies
    // of other ids too, but those see their own hold still in place and keep trickling. mutex_ is
    // already given up here.
    server_.ReleaseStalled();
}

bool AssetRoutes::Held(AssetRoute route, const Uuid& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return holds_.count({static_cast<int>(route), id}) != 0;
}

ScriptedReply AssetRoutes::Answer(AssetRoute route, const RecordedRequest& request) {
    const Uuid id = RequestedId(request);
    // Asked before mutex_ is taken, because it locks the server's own mutex and the two are not to
    // be nested.
    const bool keep = server_.KeepsRecords();
    std::lock_guard<std::mutex> lock(mutex_);
    const int key = static_cast<int>(route);
    if (keep) {
        requests_[key].push_back(request);
        ++counts_[{key, id}];
    }
    auto it = replies_.find({key, id});
    // A hold only acts on an id with its own scripted reply; without one the request falls through
    // to the route's reply or the 404.
    if (it != replies_.end() && holds_.count({key, id})) {
        ScriptedReply held = it->second;
        held.stallAfterBytes = 1;
        held.trickleEvery = std::chrono::seconds(2);
        // Runs on a server thread after Answer has returned and let go of mutex_, so Held can lock
        // it.
        held.held = [this, route, id] { return Held(route, id); };
        return held;
    }
    if (it != replies_.end()) return it->second;
    auto routeIt = routeReplies_.find(key);
    if (routeIt != routeReplies_.end()) return routeIt->second;
    return MakeReply(404, "not found", "text/plain");
}

}  // namespace kt::test
