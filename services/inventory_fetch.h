#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/uuid.h"
#include "msg/inventory_records.h"

namespace kt::inv {

struct InventoryFetchResult {
    bool success = false;                  // a 200 reply arrived and was read as LLSD
    std::string error;                     // empty on success
    Uuid folderId;                         // the folder asked for
    std::vector<InventoryFolder> folders;  // sub-folders, reply order
    std::vector<InventoryItem> items;      // items, reply order
};

// Asks the FetchInventoryDescendents2 capability for the contents of one folder of the agent's
// inventory and reads the LLSD reply. A reply whose status is not 200 is a failure even when its
// body is LLSD, so a folder is never taken as fetched and empty. Logs "[InventoryFetch] " lines,
// the first 1000 bytes of the raw reply among them. Blocking; any thread. With a token, a Cancel
// from another thread ends the exchange at any stage, the reading of the reply included (the
// result fails with "cancelled").
// Reads a 200 reply's LLSD XML body for `folderId` (what InventoryFetch does once the reply is in);
// logs the "Parse error" line on a body that is not LLSD.
InventoryFetchResult ParseInventoryFetchReply(std::string_view body, const Uuid& folderId);

InventoryFetchResult InventoryFetch(const std::string& capabilityUrl, const Uuid& agentId,
                                    const Uuid& folderId, HttpCancelToken* token = nullptr);

}  // namespace kt::inv
