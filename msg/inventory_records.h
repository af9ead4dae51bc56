#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/uuid.h"

namespace kt::inv {

// One inventory item: a texture, a script, an object and so on. Filled by the login reply, the
// inventory fetch, the task-inventory reader and the inventory messages; no sale information.
struct InventoryItem {
    Uuid itemId;
    Uuid parentId;  // the folder, or the object, that holds it
    Uuid assetId;
    Uuid creatorId;
    Uuid ownerId;
    Uuid groupId;
    std::string name;
    std::string description;
    int8_t assetType = -1;      // -1: none or unknown
    int8_t inventoryType = -1;  // -1: none or unknown
    uint32_t flags = 0;
    uint32_t creationDate = 0;
    uint32_t baseMask = 0x7FFFFFFF;
    uint32_t ownerMask = 0x7FFFFFFF;
    uint32_t nextOwnerMask = 0x7FFFFFFF;
    uint32_t everyoneMask = 0;
    uint32_t groupMask = 0;
};

// One folder of the agent's inventory. The login reply and the inventory fetch fill the first five
// fields; the rest belong to the Inventory window's tree.
struct InventoryFolder {
    Uuid folderId;
    Uuid parentId;
    std::string name;
    int8_t typeDefault = -1;  // the folder's preferred type
    int32_t version = 0;
    bool fetched = false;  // the Inventory window has fetched the contents
    bool open = false;     // the Inventory window shows the folder opened
    std::vector<Uuid> children;
    std::vector<InventoryItem> items;
};

}  // namespace kt::inv
