/*
 * Answers inventory fetches on a loopback HTTP server with replies that a test scripts per folder.
 * The test stores replies through SetFolder or SetReply; when a request arrives, Answer finds the
 * folder id in its body, counts it and returns the stored reply or the default one. Replies and
 * counters are shared between the server's threads and the test under one mutex.
 */
#include "tests/support/inventory_routes.h"

#include "core/markup_text.h"

namespace kt::test {

namespace {

std::string Key(const char* key) { return std::string("<key>") + key + "</key>"; }
std::string UuidValue(const Uuid& id) { return "<uuid>" + id.ToString() + "</uuid>"; }
std::string IntValue(int v) { return "<integer>" + std::to_string(v) + "</integer>"; }
// Names are free text, so they are escaped; an unescaped "&" or "<" would break the XML.
std::string StringValue(const std::string& s) {
    return "<string>" + EscapeMarkupText(s) + "</string>";
}

}  // namespace

// Writes one folder entry by joining strings. The descendent count is the sum of both lists, so 2
// categories and 3 items give 5, and `owner` fills both the owner and the agent id. Empty lists
// still produce their empty arrays.
std::string InventoryReplyBody(const Uuid& folder, const Uuid& owner,
                               const std::vector<InventoryReplyFolder>& categories,
                               const std::vector<InventoryReplyItem>& items) {
    std::string body = "<?xml version=\"1.0\" ?><llsd><map><key>folders</key><array><map>";
    body += Key("folder_id") + UuidValue(folder) + Key("owner_id") + UuidValue(owner) +
            Key("agent_id") + UuidValue(owner) + Key("version") + IntValue(1) + Key("descendents") +
            IntValue(static_cast<int>(categories.size() + items.size()));
    body += Key("categories") + "<array>";
    for (const auto& c : categories) {
        body += "<map>" + Key("category_id") + UuidValue(c.id) + Key("parent_id") +
                UuidValue(c.parentId) + Key("name") + StringValue(c.name) + Key("type_default") +
                IntValue(c.typeDefault) + Key("version") + IntValue(c.version) + "</map>";
    }
    body += "</array>" + Key("items") + "<array>";
    for (const auto& i : items) {
        body += "<map>" + Key("item_id") + UuidValue(i.id) + Key("parent_id") +
                UuidValue(i.parentId) + Key("asset_id") + UuidValue(i.assetId) + Key("name") +
                StringValue(i.name) + Key("desc") + StringValue("") + Key("type") +
                IntValue(i.assetType) + Key("inv_type") + IntValue(i.inventoryType) + Key("flags") +
                IntValue(0) + Key("created_at") + IntValue(0) + "</map>";
    }
    // Closes, from the inside out, the items array, the folder's map, the folders array and the
    // outer map.
    body += "</array></map></array></map></llsd>";
    return body;
}

InventoryRoutes::InventoryRoutes(HttpTestServer& server)
    : server_(server), defaultReply_(MakeReply(404, "not found")) {
    // The handler keeps this object's address, so it is installed last, when the members it uses
    // are already built.
    server_.Handle(Path(), [this](const RecordedRequest& r) { return Answer(r); });
}

std::string InventoryRoutes::Url() const { return server_.Url(Path()); }

void InventoryRoutes::SetFolder(const Uuid& folder, const Uuid& owner,
                                const std::vector<InventoryReplyFolder>& categories,
                                const std::vector<InventoryReplyItem>& items) {
    // No lock is taken here: SetReply takes the mutex, which is not recursive, and the body is
    // built before that.
    SetReply(folder, MakeReply(200, InventoryReplyBody(folder, owner, categories, items),
                               "application/llsd+xml"));
}

void InventoryRoutes::SetReply(const Uuid& folder, ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[folder] = std::move(reply);
}

void InventoryRoutes::SetDefaultReply(ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    defaultReply_ = std::move(reply);
}

size_t InventoryRoutes::RequestCount(const Uuid& folder) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Looks up with find so that asking about a folder that was not requested gives 0 without
    // adding an entry.
    const auto it = counts_.find(folder);
    return it == counts_.end() ? 0 : it->second;
}

size_t InventoryRoutes::TotalRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

// Searches for the exact text instead of parsing, so whitespace between the two tags means no
// match, and only the first folder named is seen.
Uuid InventoryRoutes::RequestedFolder(const std::string& body) {
    const std::string key = "<key>folder_id</key><uuid>";
    const size_t at = body.find(key);
    // The 36 characters are the length of a written UUID. The match lies inside the body, so the
    // subtraction cannot wrap: with a match at 40 and a 26-character key, the body needs at least
    // 102 characters.
    if (at == std::string::npos || body.size() - at - key.size() < 36) return Uuid();
    return Uuid::FromString(body.substr(at + key.size(), 36));
}

// A request that names no folder is counted under the null id and gets the default reply unless
// one was set for that id. Counting and lookup share one lock, and the reply is returned by value,
// so later changes by the test do not affect it.
ScriptedReply InventoryRoutes::Answer(const RecordedRequest& request) {
    const Uuid folder = RequestedFolder(request.body);
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[folder];
    ++total_;
    const auto it = replies_.find(folder);
    return it != replies_.end() ? it->second : defaultReply_;
}

}  // namespace kt::test
