#pragma once

// The inventory window: the user's inventory as a tree of folders and items. The tree starts from
// the login reply's skeleton (folders only); a folder's contents are fetched the first time the
// user opens it, by a small pool of joinable workers that merge the result under the window's
// mutex, rewrite the cache file "inventory.json" and raise a flag the main thread polls. A search
// box filters items by name, a click selects an item and a double click hands a copy of it to
// `onActivateItem`.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/task_runner.h"
#include "core/uuid.h"
#include "services/inventory_fetch.h"
#include "msg/inventory_records.h"
#include "ui/floater.h"

namespace kt::ui {

// Fetch workers and the requests that may wait for them; a request past the queue is refused
// (logged, the folder stays unfetched and is asked for again when reopened).
constexpr size_t kInventoryFetchWorkers = 2;
constexpr size_t kMaxQueuedInventoryFetches = 256;
// One reply can chain any number of folders, and a filter opens all of them: rows deeper than
// this are not drawn, so drawing never recurses further.
constexpr int kMaxInventoryDepth = 64;

// The id of the root made up when the skeleton names none: first byte 1, the rest 0.
Uuid SyntheticInventoryRootId();

class InventoryFloater : public Floater {
public:
    // Reads the search box into the filter.
    class SearchListener : public Rml::EventListener {
    public:
        explicit SearchListener(InventoryFloater* owner) : owner_(owner) {}
        void ProcessEvent(Rml::Event& event) override;

    private:
        InventoryFloater* owner_;
    };

    InventoryFloater();
    // Cancels the fetches in flight and joins the workers before anything else goes.
    ~InventoryFloater() override;

    void ProcessEvent(Rml::Event& event) override;
    void OnShow() override;
    void OnLoaded() override;
    void OnResize(int width, int height) override;

    void LoadSkeleton(const Uuid& rootId, const std::vector<inv::InventoryFolder>& skeleton);
    void SetFetchCapability(const std::string& url, const Uuid& agent);
    void SetCacheDirectory(const std::filesystem::path& directory);
    void RequestFolder(const Uuid& folderId);
    void Refresh();
    void PollRefresh();
    void SaveCache();
    // Takes a successful fetch's folders and items into the tree (a result for a folder not in
    // the tree is dropped) and relinks; the fetch workers call it.
    void MergeFetchResult(inv::InventoryFetchResult result);
    // Callers hold foldersMutex.
    void RelinkChildren();
    void RenderTree(const Uuid& folderId, int depth, std::string& out, const std::string& filter);
    // The same markup as RenderTree, one string per row.
    void RenderRows(const Uuid& folderId, int depth, std::vector<std::string>& rows,
                    const std::string& filter);

    static std::string FolderIcon(int8_t type, bool open);
    static std::string ItemIcon(int8_t assetType, int8_t inventoryType);
    // Quotation mark, ampersand, less-than and greater-than as entity references.
    static std::string EscapeHtml(std::string_view text);
    // The cache file's text for the current tree; callers hold foldersMutex.
    std::string CacheText() const;

    // Blocks until no fetch is queued or running; false after `timeoutMs`. For tests.
    bool WaitFetchesIdle(int timeoutMs) const { return fetchRunner.WaitIdle(timeoutMs); }

    std::function<void(const inv::InventoryItem& item)> onActivateItem;
    // The steady clock in nanoseconds for double-click timing; empty means the real one.
    std::function<int64_t()> clockNs;

    Uuid rootFolderId;
    Uuid agentId;
    std::string fetchCapUrl;
    std::filesystem::path cacheFilePath;
    // Guards folders and cacheFilePath; taken by the main thread and the fetch workers.
    mutable std::mutex foldersMutex;
    std::atomic<bool> dirty{false};
    std::map<Uuid, inv::InventoryFolder> folders;
    std::string filterText;
    Uuid selectedItemId;
    Uuid lastClickItemId;
    int64_t lastClickTime = 0;
    float lastClickX = 0.0f;
    float lastClickY = 0.0f;
    SearchListener searchListener{this};

private:
    void FetchFolder(const TaskContext& context, const std::string& url, const Uuid& agent,
                     const Uuid& folderId);
    void ClickFolder(const Uuid& id);
    void ClickItem(const Uuid& id, Rml::Event& event);
    int64_t NowNs() const;

    // Taken before foldersMutex by every writer of the cache file, so the snapshots reach the
    // disk in the order they were taken while the main thread waits only for the snapshot.
    std::mutex saveMutex;
    bool depthLogged = false;
    // Last: destroyed (joined) first of the members.
    mutable TaskRunner fetchRunner{kInventoryFetchWorkers, kMaxQueuedInventoryFetches};
};

}  // namespace kt::ui
