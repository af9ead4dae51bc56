#pragma once

// The asset capabilities of the loopback grid: textures, meshes, other assets (animations),
// render materials, object media and appearance updates. Each route answers at
// "/cap/<name>" with or without a trailing slash. Assets are served by the id in the query
// (texture_id, mesh_id, animatn_id) or, for object media, in the request body; an id without a
// scripted reply gets 404. Replies may stall (before the headers or inside the body) until
// ReleaseStalled, requests for one id may be held until released, and every request is counted
// per id.

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "grid/http_test_server.h"

namespace kt::test {

enum class AssetRoute { Texture, Mesh, Asset, Materials, ObjectMedia, Appearance };

class AssetRoutes {
public:
    // Installs the six routes on `server`, which must outlive this object.
    explicit AssetRoutes(HttpTestServer& server);
    AssetRoutes(const AssetRoutes&) = delete;
    AssetRoutes& operator=(const AssetRoutes&) = delete;

    // "/cap/texture", "/cap/mesh", "/cap/asset", "/cap/materials", "/cap/objectmedia",
    // "/cap/appearance".
    static std::string PathOf(AssetRoute route);
    std::string Url(AssetRoute route) const;

    // What a request for `id` on `route` gets: 200 with `bytes`.
    void SetAsset(AssetRoute route, const Uuid& id, std::string bytes);
    // Any scripted reply for `id` (status, stall, pieces).
    void SetReply(AssetRoute route, const Uuid& id, ScriptedReply reply);
    // Drops what was scripted for `id`: it gets 404 again.
    void Forget(AssetRoute route, const Uuid& id);
    // The reply of requests that carry no known id (materials, appearance; default 404).
    void SetRouteReply(AssetRoute route, ScriptedReply reply);

    // Requests for `id` on `route` are held until Release(route, id): they get the headers and
    // the first byte of what is scripted, then one more byte every two seconds (never the last),
    // as a slow server sends, so the client waits rather than gives up (a small texture lasts
    // minutes); on release the rest follows.
    void Hold(AssetRoute route, const Uuid& id);
    void Release(AssetRoute route, const Uuid& id);
    bool Held(AssetRoute route, const Uuid& id) const;

    // Requests that named `id` on `route`, and requests on `route` in all (kept only while the
    // server keeps records).
    size_t RequestCount(AssetRoute route, const Uuid& id) const;
    size_t RouteRequestCount(AssetRoute route) const;
    std::vector<RecordedRequest> RouteRequests(AssetRoute route) const;

private:
    ScriptedReply Answer(AssetRoute route, const RecordedRequest& request);

    HttpTestServer& server_;
    // Guards every member below; taken by the server's threads and by the test thread.
    mutable std::mutex mutex_;
    std::map<std::pair<int, Uuid>, ScriptedReply> replies_;
    std::map<int, ScriptedReply> routeReplies_;
    std::map<std::pair<int, Uuid>, size_t> counts_;
    std::map<int, std::vector<RecordedRequest>> requests_;
    std::set<std::pair<int, Uuid>> holds_;
};

}  // namespace kt::test
