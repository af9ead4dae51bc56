// An inventory-fetch reply comes from the grid: any body is read as the reply for the root,
// merged into a window's tree, every folder opened, and the tree drawn (with and without a
// filter) and written as the cache text. The cache text must parse as JSON with one entry per
// folder, and no drawn folder row may lie deeper than the depth limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "fuzz/fuzz_support.h"
#include "services/inventory_fetch.h"
#include "ui/inventory_floater.h"

namespace {

void Fail(const std::string& what) {
    std::fprintf(stderr, "inventory tree broken: %s\n", what.c_str());
    std::abort();
}

// Depth of a drawn folder: the root's children are at 0.
int DepthOf(const kt::ui::InventoryFloater& window, const kt::Uuid& id) {
    int depth = -1;
    kt::Uuid at = id;
    while (at != window.rootFolderId) {
        const auto it = window.folders.find(at);
        if (it == window.folders.end() || ++depth > 100000) break;
        at = window.folders.count(it->second.parentId) ? it->second.parentId : window.rootFolderId;
    }
    return depth;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kt::fuzzing::QuietStdout(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const kt::Uuid root = kt::ui::SyntheticInventoryRootId();
    kt::inv::InventoryFetchResult result = kt::inv::ParseInventoryFetchReply(body, root);
    if (!result.success) return 0;
    kt::ui::InventoryFloater window;
    window.LoadSkeleton(kt::Uuid(), {});
    window.MergeFetchResult(std::move(result));
    std::lock_guard<std::mutex> lock(window.foldersMutex);
    for (auto& [id, folder] : window.folders) folder.open = true;
    const std::string cache = window.CacheText();
    const kt::JsonParseResult parsed = kt::ParseJson(cache);
    if (!parsed.ok) Fail("cache text does not parse: " + parsed.error);
    const kt::JsonValue* list = parsed.value.Find("folders");
    if (!list || list->elements.size() != window.folders.size()) Fail("folder count");
    for (const std::string filter : {"", "a"}) {
        std::string markup;
        window.RenderTree(window.rootFolderId, 0, markup, filter);
        const std::string key = "id=\"fld_";
        for (size_t pos = 0; (pos = markup.find(key, pos)) != std::string::npos; ++pos) {
            const kt::Uuid id = kt::Uuid::FromString(markup.substr(pos + key.size(), 36));
            const int depth = DepthOf(window, id);
            if (depth < 0 || depth > kt::ui::kMaxInventoryDepth)
                Fail("row at depth " + std::to_string(depth));
        }
    }
    return 0;
}
