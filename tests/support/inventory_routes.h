#pragma once

// The inventory-fetch capability of the loopback grid ("/cap/FetchInventoryDescendents2"): each
// request names one folder in its LLSD body (folder_id); the folder's scripted reply answers it,
// an unknown folder gets 404. Replies are LLSD XML written here from the reply's layout (a
// "folders" array whose entry holds "categories" and "items"), and every request is counted per
// folder.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "grid/http_test_server.h"

namespace kt::test {

struct InventoryReplyFolder {
    Uuid id;
    Uuid parentId;
    std::string name;
    int typeDefault = -1;
    int version = 1;
};

struct InventoryReplyItem {
    Uuid id;
    Uuid parentId;
    Uuid assetId;
    std::string name;
    int assetType = 0;
    int inventoryType = 0;
};

// The LLSD XML body that answers a fetch of `folder`: its subfolders and items in order.
std::string InventoryReplyBody(const Uuid& folder, const Uuid& owner,
                               const std::vector<InventoryReplyFolder>& categories,
                               const std::vector<InventoryReplyItem>& items);

class InventoryRoutes {
public:
    // Installs the route on `server`, which must outlive this object.
    explicit InventoryRoutes(HttpTestServer& server);
    InventoryRoutes(const InventoryRoutes&) = delete;
    InventoryRoutes& operator=(const InventoryRoutes&) = delete;

    static std::string Path() { return "/cap/FetchInventoryDescendents2"; }
    std::string Url() const;

    // A fetch of `folder` gets 200 with InventoryReplyBody of the given contents.
    void SetFolder(const Uuid& folder, const Uuid& owner,
                   const std::vector<InventoryReplyFolder>& categories,
                   const std::vector<InventoryReplyItem>& items);
    // Any scripted reply for `folder` (status, stall, pieces).
    void SetReply(const Uuid& folder, ScriptedReply reply);
    // The reply of every folder without a reply of its own (default 404).
    void SetDefaultReply(ScriptedReply reply);

    size_t RequestCount(const Uuid& folder) const;
    size_t TotalRequests() const;

    // The folder a request body names; null when none.
    static Uuid RequestedFolder(const std::string& body);

private:
    ScriptedReply Answer(const RecordedRequest& request);

    HttpTestServer& server_;
    // Guards every member below; taken by the server's threads and by the test thread.
    mutable std::mutex mutex_;
    std::map<Uuid, ScriptedReply> replies_;
    ScriptedReply defaultReply_;
    std::map<Uuid, size_t> counts_;
    size_t total_ = 0;
};

}  // namespace kt::test
