#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "msg/inventory_records.h"

namespace kt::inv {

// The grid's key for shadow ids: an item that gives a "shadow_id" in place of an "asset_id" has as
// its asset id the shadow id XOR this key, byte by byte.
inline constexpr const char* kShadowIdKey = "3c115e51-04f4-523c-9fa6-98aff1034730";

// Reads the legacy text listing of an object's contents (downloaded after ReplyTaskInventory) and
// returns its items in text order. Items without a valid "item_id" are dropped; malformed ids,
// numbers and type names give the null id, the digits read so far (0 without any) or -1. Never
// fails; the text is outside input and read in one pass.
std::vector<InventoryItem> ParseTaskInventory(std::string_view text);

// The type codes of the legacy type names; any other name (case matters) gives -1.
int8_t AssetTypeFromName(std::string_view name);
int8_t InventoryTypeFromName(std::string_view name);

// A cursor over the lines of a task-inventory text (lines end at '\n').
struct TaskInventoryLines {
    std::string_view text;
    size_t position = 0;

    // The next line without its '\n'; false at the end of the text.
    bool Next(std::string_view& line);
};

// Reads the lines of a permissions block (after its "{") up to and including its "}".
void ParsePermissionsBlock(TaskInventoryLines& lines, InventoryItem& item);
// Reads past the closing line of a block whose "{" has been read, nested blocks included.
void SkipInventoryBlock(TaskInventoryLines& lines);

}  // namespace kt::inv
