/*
 * Asks a capability for the contents of one inventory folder and flattens the LLSD reply into a
 * list of items and a list of sub-folders. InventoryFetch checks its arguments, posts the request
 * and judges the HTTP outcome; ParseInventoryFetchReply then works on the body alone, without the
 * network. Failures come back in the result's error text rather than as exceptions thrown here.
 * The folder id is set before the first check, so even a failed result tells which request it
 * answers.
 */
#include "services/inventory_fetch.h"

#include <iostream>

#include "core/http.h"
#include "core/llsd.h"

namespace kt::inv {

namespace {

// How much of a raw reply goes into the log.
constexpr size_t kLoggedReplyBytes = 1000;

// A missing key gives empty text, so an item lacking a field is still read instead of failing the
// reply.
std::string Text(const LlsdValue& map, const char* key) {
    const LlsdValue* v = map.Find(key);
    return v ? v->AsString() : std::string();
}

// A missing key reads as 0. Callers narrow the result to the width of their field themselves.
int64_t Integer(const LlsdValue& map, const char* key) {
    const LlsdValue* v = map.Find(key);
    return v ? v->AsInteger() : 0;
}

Uuid Id(const LlsdValue& map, const char* key) { return Uuid::FromString(Text(map, key)); }

// The fields both item forms carry.
InventoryItem ReadItemBase(const LlsdValue& element) {
    InventoryItem item;
    item.itemId = Id(element, "item_id");
    item.parentId = Id(element, "parent_id");
    item.name = Text(element, "name");
    item.description = Text(element, "desc");
    item.assetId = Id(element, "asset_id");
    item.inventoryType = static_cast<int8_t>(Integer(element, "inv_type"));
    return item;
}

// An item of a folder entry's "items": "type" wins whenever present, whatever its value.
InventoryItem ReadFolderItem(const LlsdValue& element) {
    InventoryItem item = ReadItemBase(element);
    item.assetType =
        static_cast<int8_t>(Integer(element, element.Find("type") ? "type" : "asset_type"));
    item.flags = static_cast<uint32_t>(Integer(element, "flags"));
    item.creationDate = static_cast<uint32_t>(Integer(element, "created_at"));
    return item;
}

// An item of the root's own "items".
InventoryItem ReadRootItem(const LlsdValue& element) {
    // Unlike ReadFolderItem, only "type" is consulted here, and flags and creation date keep the
    // defaults of InventoryItem.
    InventoryItem item = ReadItemBase(element);
    item.assetType = static_cast<int8_t>(Integer(element, "type"));
    return item;
}

InventoryFolder ReadFolder(const LlsdValue& element) {
    InventoryFolder folder;
    folder.folderId = Id(element, "category_id");
    // The folder's own id may come under either key; "folder_id" is looked at only when
    // "category_id" gave a null id.
    if (folder.folderId.IsNull()) folder.folderId = Id(element, "folder_id");
    folder.parentId = Id(element, "parent_id");
    folder.name = Text(element, "name");
    folder.typeDefault = static_cast<int8_t>(Integer(element, "type_default"));
    folder.version = static_cast<int32_t>(Integer(element, "version"));
    return folder;
}

// Null stands for both a missing key and a value that is not an array, so callers need one test
// before looping. The pointer refers into `value` and is good only while that tree lives.
const LlsdValue* ArrayMember(const LlsdValue& value, const char* key) {
    const LlsdValue* v = value.Find(key);
    return v && v->type == LlsdType::Array ? v : nullptr;
}

// Only the two ids vary, and a UUID's text holds no character that XML needs escaped, so plain
// joining is enough. The agent is named as owner as well, which limits the request to the agent's
// own inventory.
std::string RequestBody(const Uuid& agentId, const Uuid& folderId) {
    const std::string agent = agentId.ToString();
    return "<llsd><map><key>folders</key><array><map><key>folder_id</key><uuid>" +
           folderId.ToString() + "</uuid><key>owner_id</key><uuid>" + agent +
           "</uuid><key>agent_id</key><uuid>" + agent +
           "</uuid><key>fetch_folders</key><boolean>1</boolean><key>fetch_items</key><boolean>1</"
           "boolean>"
           "<key>sort_order</key><integer>0</integer></map></array></map></llsd>";
}

}  // namespace

InventoryFetchResult ParseInventoryFetchReply(std::string_view body, const Uuid& folderId) {
    InventoryFetchResult result;
    result.folderId = folderId;
    LlsdParseResult parsed = ParseLlsdXml(body);
    if (!parsed.ok) {
        result.error = "Invalid LLSD response: " + parsed.error;
        std::cout << "[InventoryFetch] Parse error: " << parsed.error << std::endl;
        return result;
    }
    // The pointers taken below lead into `parsed`, which has to stay alive until the last record
    // is read.
    const LlsdValue& root = parsed.value;
    // Two reply shapes are accepted: a bare array of folder entries, or a map holding that array
    // under "folders".
    const LlsdValue* folderList =
        root.type == LlsdType::Array ? &root : ArrayMember(root, "folders");
    if (folderList) {
        // The records of every entry go into the same two lists; an entry's own id is not compared
        // with `folderId`.
        for (const LlsdValue& entry : folderList->arrayValue) {
            if (const LlsdValue* items = ArrayMember(entry, "items")) {
                for (const LlsdValue& element : items->arrayValue)
                    result.items.push_back(ReadFolderItem(element));
            }
            if (const LlsdValue* categories = ArrayMember(entry, "categories")) {
                for (const LlsdValue& element : categories->arrayValue)
                    result.folders.push_back(ReadFolder(element));
            }
        }
    }
    // The root's own items are a fallback: they are read only when the folder entries gave none,
    // so a reply carrying both forms does not list items twice.
    if (root.type == LlsdType::Map && result.items.empty()) {
        if (const LlsdValue* items = ArrayMember(root, "items")) {
            for (const LlsdValue& element : items->arrayValue)
                result.items.push_back(ReadRootItem(element));
        }
    }
    result.success = true;
    return result;
}

InventoryFetchResult InventoryFetch(const std::string& capabilityUrl, const Uuid& agentId,
                                    const Uuid& folderId, HttpCancelToken* token) {
    InventoryFetchResult result;
    result.folderId = folderId;
    // Refused before any network traffic, and without a log line.
    if (capabilityUrl.empty() || folderId.IsNull()) {
        result.error = "Invalid capability URL or folder ID";
        return result;
    }
    const HttpHeaderLines accept = {"Accept: application/llsd+xml"};
    const std::string body = RequestBody(agentId, folderId);
    HttpResponse response =
        token != nullptr ? HttpPostCancellableWhole(capabilityUrl, "application/llsd+xml", body,
                                                    10000, *token, accept)
                         : HttpPost(capabilityUrl, "application/llsd+xml", body, 10000, accept);
    // An empty body fails here even with status 200, so it never reaches the parser; the error
    // then shows status=200.
    if (!response.ok || response.body.empty() || response.status != 200) {
        result.error =
            "HTTP POST failed (status=" + std::to_string(response.status) + "): " + response.error;
        std::cout << "[InventoryFetch] " << result.error << std::endl;
        return result;
    }
    // The view is cut without copying the body. A reply of exactly 1000 bytes is logged whole; one
    // of 1001 bytes is cut and followed by "...".
    std::cout << "[InventoryFetch] Raw response (" << response.body.size() << " bytes):\n"
              << std::string_view(response.body).substr(0, kLoggedReplyBytes)
              << (response.body.size() > kLoggedReplyBytes ? "\n..." : "") << std::endl;

    return ParseInventoryFetchReply(response.body, folderId);
}

}  // namespace kt::inv
