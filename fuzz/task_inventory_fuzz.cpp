#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "services/task_inventory.h"

// Reads any text as a task-inventory listing. Every item returned must carry an id, and the
// reader must never keep more items than the text has "inv_item" keys.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<kt::inv::InventoryItem> items = kt::inv::ParseTaskInventory(text);
    size_t keys = 0;
    for (size_t at = text.find("inv_item"); at != std::string_view::npos;
         at = text.find("inv_item", at + 1)) {
        ++keys;
    }
    if (items.size() > keys) std::abort();
    for (const auto& item : items) {
        if (item.itemId.IsNull()) std::abort();
    }
    return 0;
}
