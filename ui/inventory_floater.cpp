/*
 * Keeps the inventory folders in a map by id, draws them as an indented tree and fetches a
 * folder's contents when they are first needed. LoadSkeleton fills the map; RequestFolder then
 * posts FetchFolder to a worker, which merges the answer, writes the cache file and sets the dirty
 * flag. The worker touches no elements: PollRefresh has to be called to turn that flag into a
 * redraw. The map is shared between the worker and the window under foldersMutex, while clicks and
 * searches redraw directly through Refresh.
 */
#include "ui/inventory_floater.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <system_error>

#include "core/json.h"
#include "core/log_text.h"
#include "core/markup_text.h"
#include "core/paths.h"
#include "core/utf8_text.h"
#include "services/capabilities.h"
#include "services/inventory_fetch.h"
#include "ui/edit_floater.h"

namespace kt::ui {

namespace {

// The id of a row: the text after its four-character prefix.
Uuid RowId(const std::string& id) { return Uuid::FromString(std::string_view(id).substr(4)); }

// Expects lowerFilter in lower case already. A filter longer than the name cannot occur in it, so
// the length test saves making a lower-case copy.
bool NameMatches(const std::string& name, const std::string& lowerFilter) {
    if (lowerFilter.size() > name.size()) return false;
    return ToLowerAscii(name).find(lowerFilter) != std::string::npos;
}

// Leaves the class attribute open so that the caller can add a class before closing the quote.
// Deeper rows share the last indent: depth 9 gives indent-5.
void AppendIndent(int depth, std::string& out) {
    out += "<div class=\"tree-row indent-";
    out += std::to_string(std::min(depth, 5));
}

}  // namespace

// A fixed id that is not null, so the null tests on rootFolderId accept the made-up root as a real
// one.
Uuid SyntheticInventoryRootId() {
    Uuid id;
    id.bytes[0] = 1;
    return id;
}

void InventoryFloater::SearchListener::ProcessEvent(Rml::Event& event) {
    Rml::Element* target = event.GetTargetElement();
    auto* control = dynamic_cast<Rml::ElementFormControl*>(target);
    if (!control) return;
    owner_->filterText = control->GetValue();
    owner_->Refresh();
}

InventoryFloater::InventoryFloater() : Floater("inventory-floater", "UI/inventory.rml") {}

InventoryFloater::~InventoryFloater() {
    // A worker may be inside a fetch or a merge: stop and join them while every member stands.
    fetchRunner.Shutdown();
    DetachListener(&searchListener);
}

// Settles on a root in three steps: the given id if the map has it, else the first folder in map
// order with type 8 or a null parent, else a made-up "My Inventory". The last case needs a null
// rootId and no such folder, as with an empty skeleton.
void InventoryFloater::LoadSkeleton(const Uuid& rootId,
                                    const std::vector<inv::InventoryFolder>& skeleton) {
    {
        std::lock_guard<std::mutex> lock(foldersMutex);
        rootFolderId = rootId;
        // A folder already known is replaced whole, with its items and its open and fetched flags;
        // folders absent from the skeleton stay.
        for (const auto& folder : skeleton) folders[folder.folderId] = folder;
        if (rootFolderId.IsNull() || folders.find(rootFolderId) == folders.end()) {
            for (const auto& [id, folder] : folders) {
                if (folder.typeDefault == 8 || folder.parentId.IsNull()) {
                    rootFolderId = id;
                    break;
                }
            }
        }
        if (!rootFolderId.IsNull()) {
            folders[rootFolderId].open = true;
        } else {
            inv::InventoryFolder root;
            root.folderId = SyntheticInventoryRootId();
            root.name = "My Inventory";
            root.typeDefault = 8;
            root.open = true;
            rootFolderId = root.folderId;
            for (auto& [id, folder] : folders) {
                if (folder.parentId.IsNull()) folder.parentId = rootFolderId;
            }
            folders[rootFolderId] = std::move(root);
        }
        // Has to come after the root is settled, because folders with an unknown parent are hung
        // on it.
        RelinkChildren();
    }
    // Leaves the drawing to the next PollRefresh.
    dirty = true;
}

// Stores where and for whom to fetch, then asks for the root's contents if they have not come yet.
// The root has no row to click, so ClickFolder cannot do this for it. Call it after LoadSkeleton:
// while the root is null, nothing is requested.
void InventoryFloater::SetFetchCapability(const std::string& url, const Uuid& agent) {
    fetchCapUrl = url;
    agentId = agent;
    if (rootFolderId.IsNull() || fetchCapUrl.empty()) return;
    bool wanted = false;
    {
        std::lock_guard<std::mutex> lock(foldersMutex);
        const auto it = folders.find(rootFolderId);
        wanted = it != folders.end() && !it->second.fetched;
    }
    if (wanted) RequestFolder(rootFolderId);
}

// An empty directory keeps the earlier path. Until a path is set, SaveCache writes nothing. The
// lock is needed because a worker may be reading the path.
void InventoryFloater::SetCacheDirectory(const std::filesystem::path& directory) {
    if (directory.empty()) return;
    std::lock_guard<std::mutex> lock(foldersMutex);
    cacheFilePath = directory / "inventory.json";
}

void InventoryFloater::RequestFolder(const Uuid& folderId) {
    const std::string id = folderId.ToString();
    if (fetchCapUrl.empty()) {
        std::cout << "[Inventory] Cannot fetch folder " << id << ": fetchCapUrl is empty!\n";
        return;
    }
    std::cout << "[Inventory] Requesting contents for folder " << id << " via "
              << UrlOrigin(fetchCapUrl) << "...\n";
    // The address and agent are copied into the task, so a later SetFetchCapability does not
    // change a request already queued. The raw this pointer holds because the destructor shuts the
    // runner down before any member goes.
    const bool queued = fetchRunner.Post(
        [this, url = fetchCapUrl, agent = agentId, folderId](const TaskContext& context) {
            FetchFolder(context, url, agent, folderId);
        });
    // The folder's fetched flag is still false, so opening it again repeats the request.
    if (!queued) {
        std::cout << "[Inventory] Fetch queue full: folder " << id << " stays unfetched\n";
    }
}

// Runs on a worker. The first check saves the request when the task was cancelled while waiting. A
// failed fetch changes nothing, so the folder stays unfetched and the next opening tries again.
void InventoryFloater::FetchFolder(const TaskContext& context, const std::string& url,
                                   const Uuid& agent, const Uuid& folderId) {
    if (context.Cancelled()) return;
    inv::InventoryFetchResult result = inv::InventoryFetch(url, agent, folderId, &context.Http());
    std::cout << "[Inventory] Fetch result for " << folderId.ToString()
              << ": success=" << (result.success ? 1 : 0) << " items=" << result.items.size()
              << " subfolders=" << result.folders.size();
    if (!result.error.empty()) std::cout << " error=" << result.error;
    std::cout << "\n";
    // A window being destroyed takes nothing more in.
    if (!result.success || context.Cancelled()) return;
    MergeFetchResult(std::move(result));
    SaveCache();
    // Set after the merge: were it set earlier, PollRefresh could clear it, draw the old tree and
    // never show the new contents.
    dirty.exchange(true);
}

// Takes in one folder's answer. Items are replaced, not appended, so fetching a folder twice makes
// no duplicates. An answer for a folder that is not in the map is dropped, subfolders included.
void InventoryFloater::MergeFetchResult(inv::InventoryFetchResult result) {
    std::lock_guard<std::mutex> lock(foldersMutex);
    const auto it = folders.find(result.folderId);
    if (it != folders.end()) {
        it->second.fetched = true;
        it->second.items = std::move(result.items);
        for (auto& folder : result.folders) {
            // A subfolder already known keeps its items, parent and open and fetched flags; only
            // its name and type are updated. try_emplace receives a copy, so folder.name is still
            // there to move from.
            auto [known, inserted] = folders.try_emplace(folder.folderId, folder);
            if (!inserted) {
                known->second.name = std::move(folder.name);
                known->second.typeDefault = folder.typeDefault;
            }
        }
    }
    RelinkChildren();
}

// Rebuilds every child list from the parent ids, which are what counts; call it with foldersMutex
// held after any change to folders or parents. If A names the root as parent and B names an id not
// in the map, both end up under the root. Without a root, B is listed nowhere.
void InventoryFloater::RelinkChildren() {
    for (auto& [id, folder] : folders) folder.children.clear();
    const auto root = folders.find(rootFolderId);
    for (const auto& [id, folder] : folders) {
        // The root is never listed as a child, whatever parent it names, so the walk down from it
        // cannot meet it again.
        if (id == rootFolderId) continue;
        const auto parent = folders.find(folder.parentId);
        if (parent != folders.end()) {
            parent->second.children.push_back(id);
        } else if (root != folders.end()) {
            root->second.children.push_back(id);
        }
    }
}

// Writes the map as JSON by hand; the caller holds foldersMutex. Only names are escaped, as the
// other values are ids and numbers. The open and fetched flags and the items' inventoryType are
// not written.
std::string InventoryFloater::CacheText() const {
    std::string out = "{\n  \"folders\": [\n";
    bool first = true;
    for (const auto& [id, folder] : folders) {
        if (!first) out += ",\n";
        first = false;
        out += "    {\"id\":\"" + id.ToString() + "\",\"pid\":\"" + folder.parentId.ToString() +
               "\",\"name\":\"";
        AppendJsonStringText(folder.name, out);
        out += "\",\"type\":" + std::to_string(folder.typeDefault) + ",\"items\":[";
        for (size_t i = 0; i < folder.items.size(); ++i) {
            const inv::InventoryItem& item = folder.items[i];
            if (i > 0) out += ',';
            out += "{\"id\":\"" + item.itemId.ToString() + "\",\"name\":\"";
            AppendJsonStringText(item.name, out);
            out += "\",\"asset\":\"" + item.assetId.ToString() +
                   "\",\"type\":" + std::to_string(item.assetType) + "}";
        }
        out += "]}";
    }
    out += "\n  ]\n}\n";
    return out;
}

// saveMutex is held from the snapshot to the end of the write, so an older snapshot cannot
// overwrite a newer one. foldersMutex is taken inside it, and only for the snapshot, so the window
// does not wait on the disk. Keep that order of locking.
void InventoryFloater::SaveCache() {
    std::lock_guard<std::mutex> save(saveMutex);
    std::string path;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(foldersMutex);
        if (cacheFilePath.empty()) return;
        path = cacheFilePath.string();
        text = CacheText();
    }
    std::string error;
    // A failed write is only logged; the tree in memory is unaffected.
    if (!WriteFileAtomic(path, text, error, 0644, AtomicWriteKind::Cache)) {
        std::cout << "[Inventory] Could not write the inventory cache: " << error << "\n";
    }
}

// Builds the rows and counts under the lock and touches the elements after releasing it. Does
// nothing before the document is loaded.
void InventoryFloater::Refresh() {
    Rml::ElementDocument* document = GetDocument();
    if (!document) return;
    std::vector<std::string> rows;
    size_t folderCount = 0;
    size_t itemCount = 0;
    {
        std::lock_guard<std::mutex> lock(foldersMutex);
        RenderRows(rootFolderId, 0, rows, filterText);
        folderCount = folders.size();
        for (const auto& [id, folder] : folders) itemCount += folder.items.size();
    }
    if (Rml::Element* tree = document->GetElementById("inventory-tree")) {
        // Rows drawn as before keep their elements: a toggle, a selection or a fetch rebuilds
        // only the rows it changed.
        const float scroll = tree->GetScrollTop();
        tree->SetInnerRMLRows(std::move(rows));
        // Puts back the offset read before the rows were replaced, so a redraw does not move the
        // user's place in the tree.
        tree->SetScrollTop(scroll);
    }
    if (Rml::Element* count = document->GetElementById("inventory-item-count")) {
        // These totals cover the whole map, not the rows drawn: a search leaves them as they are,
        // and the root counts as a folder.
        count->SetInnerRML(std::to_string(itemCount) + " items in " + std::to_string(folderCount) +
                           " folders");
    }
}

void InventoryFloater::PollRefresh() {
    // Reads and clears the flag in one step before drawing, so a merge that ends during the redraw
    // sets it again and is picked up by the next poll.
    if (dirty.exchange(false)) Refresh();
}

// Joins the rows into one string. Like RenderRows it takes no lock, so foldersMutex is the
// caller's job.
void InventoryFloater::RenderTree(const Uuid& folderId, int depth, std::string& out,
                                  const std::string& filter) {
    std::vector<std::string> rows;
    RenderRows(folderId, depth, rows, filter);
    for (const std::string& row : rows) out += row;
}

// Appends one string per row, depth first: the folder, its subfolders, then its items. The caller
// holds foldersMutex, which must not be taken again here. Rows are kept apart so that Refresh can
// hand them over one by one and unchanged ones keep their elements.
void InventoryFloater::RenderRows(const Uuid& folderId, int depth, std::vector<std::string>& rows,
                                  const std::string& filter) {
    const auto it = folders.find(folderId);
    if (it == folders.end()) return;
    if (depth > kMaxInventoryDepth) {
        // Logged once per window, as every redraw would otherwise repeat it.
        if (!depthLogged) {
            depthLogged = true;
            std::cout << "[Inventory] Folders deeper than " << kMaxInventoryDepth
                      << " levels are not drawn\n";
        }
        return;
    }
    const inv::InventoryFolder& folder = it->second;
    const bool isRoot = folderId == rootFolderId;
    if (!isRoot) {
        // The reference is good only until the next row is added, so it is confined to this block
        // and not used across the recursion below.
        std::string& out = rows.emplace_back();
        AppendIndent(depth, out);
        out += "\" id=\"fld_" + folderId.ToString() + "\"><span class=\"tree-arrow\">";
        out += folder.open ? "&#xf0d7;" : "&#xf0da;";
        out += "</span><span class=\"tree-icon folder\">" +
               FolderIcon(folder.typeDefault, folder.open) + "</span><span class=\"tree-label\">";
        AppendEscapedMarkup(folder.name, true, out);
        out += "</span></div>";
    }
    // A closed folder ends here, but a search looks inside closed folders too. Folder rows are
    // drawn whether or not they match; the filter only removes items.
    if (!isRoot && !folder.open && filter.empty()) return;
    // The root has no row, so its contents start at the depth it was given: from 0, its subfolders
    // are drawn at 0 and their items at 1.
    const int below = isRoot ? depth : depth + 1;
    for (const Uuid& child : folder.children) RenderRows(child, below, rows, filter);
    // Subfolders check the limit in their own call; items make no such call and need this one.
    if (below > kMaxInventoryDepth) return;
    const std::string lowerFilter = ToLowerAscii(filter);
    for (const inv::InventoryItem& item : folder.items) {
        if (!filter.empty() && !NameMatches(item.name, lowerFilter)) continue;
        std::string& out = rows.emplace_back();
        AppendIndent(below, out);
        // Goes into the class attribute that AppendIndent left open.
        if (item.itemId == selectedItemId) out += " selected";
        out += "\" id=\"itm_" + item.itemId.ToString() +
               "\"><span class=\"tree-arrow\"></span><span class=\"tree-icon\">" +
               ItemIcon(item.assetType, item.inventoryType) + "</span><span class=\"tree-label\">";
        AppendEscapedMarkup(item.name, true, out);
        out += "</span></div>";
    }
}

// Types 14 and 16 have one glyph each, open or closed; the rest show whether the folder is open.
std::string InventoryFloater::FolderIcon(int8_t type, bool open) {
    if (type == 14) return "&#xf2ed;";
    if (type == 16) return "&#xf071;";
    return open ? "&#xf07c;" : "&#xf07b;";
}

std::string InventoryFloater::ItemIcon(int8_t assetType, int8_t inventoryType) {
    // The object contents list draws items with the same glyphs; unset (negative) types fall to
    // its default row as any other unknown value.
    return EditFloater::ContentIcon(static_cast<uint8_t>(assetType),
                                    static_cast<uint8_t>(inventoryType));
}

std::string InventoryFloater::EscapeHtml(std::string_view text) { return EscapeChatHtml(text); }

void InventoryFloater::OnLoaded() {
    Rml::ElementDocument* document = GetDocument();
    if (!document) return;
    if (Rml::Element* search = document->GetElementById("inventory-search")) {
        Listen(search, "keyup", &searchListener);
        Listen(search, "change", &searchListener);
    }
    // The tree listens for its rows, so rows can be replaced without attaching listeners again.
    if (Rml::Element* tree = document->GetElementById("inventory-tree")) Listen(tree, "click");
    // Shows data that arrived before the document did. PollRefresh may already have cleared the
    // flag by then without drawing anything.
    Refresh();
}

void InventoryFloater::OnShow() { Refresh(); }

void InventoryFloater::OnResize(int width, int height) {
    (void)width;
    Rml::ElementDocument* document = GetDocument();
    Rml::Element* tree = document ? document->GetElementById("inventory-tree") : nullptr;
    // Keeps 105 px of the window for the rest and never goes below 80: a height of 400 gives 295,
    // and 150 gives 80 instead of 45.
    if (tree) tree->SetProperty("height", std::to_string(std::max(height - 105, 80)) + "px");
}

// The base class handles the event first. A click usually lands on a span inside a row, so the
// walk goes up to the first id with a row prefix and gives up at the tree or the document.
void InventoryFloater::ProcessEvent(Rml::Event& event) {
    Floater::ProcessEvent(event);
    if (event.GetType() != "click") return;
    Rml::ElementDocument* document = GetDocument();
    Rml::Element* row = event.GetTargetElement();
    for (; row && row != document; row = row->GetParentNode()) {
        const std::string& id = row->GetId();
        if (id.rfind("fld_", 0) == 0 || id.rfind("itm_", 0) == 0 || id == "inventory-tree") break;
    }
    if (!row || row == document || row->GetId() == "inventory-tree") return;
    const std::string id = row->GetId();
    // Only the two row prefixes get this far, so the first letter tells them apart.
    if (id[0] == 'f') {
        ClickFolder(RowId(id));
    } else {
        ClickItem(RowId(id), event);
    }
    Refresh();
    event.StopPropagation();
}

// Toggles the folder and asks for its contents whenever it opens unfetched. The request is posted
// after the lock is released; an id no longer in the map is ignored.
void InventoryFloater::ClickFolder(const Uuid& id) {
    bool fetch = false;
    {
        std::lock_guard<std::mutex> lock(foldersMutex);
        const auto it = folders.find(id);
        if (it == folders.end()) return;
        inv::InventoryFolder& folder = it->second;
        folder.open = !folder.open;
        std::cout << "[Inventory] Folder " << SanitizeLogText(folder.name) << " (" << id.ToString()
                  << ") toggled: open=" << (folder.open ? 1 : 0)
                  << " fetched=" << (folder.fetched ? 1 : 0)
                  << " subfolders=" << folder.children.size() << " items=" << folder.items.size()
                  << "\n";
        fetch = folder.open && !folder.fetched;
    }
    if (fetch) RequestFolder(id);
}

void InventoryFloater::ClickItem(const Uuid& id, Rml::Event& event) {
    std::cout << "[Inventory] Item selected: " << id.ToString() << "\n";
    const int64_t now = NowNs();
    const float x = event.GetParameter<float>("mouse_x", 0.0f);
    const float y = event.GetParameter<float>("mouse_y", 0.0f);
    const float dx = x - lastClickX;
    const float dy = y - lastClickY;
    // A double click needs the same item, under half a second between clicks and less than 3 px of
    // movement. A shift of (2, 2) gives 8 and counts; (3, 0) gives 9 and does not.
    const bool doubleClick =
        id == lastClickItemId && now - lastClickTime <= 499'999'999 && dx * dx + dy * dy < 9.0f;
    // Stored on every click, so each one is measured against the one before and a third quick
    // click activates the item again.
    lastClickItemId = id;
    lastClickTime = now;
    lastClickX = x;
    lastClickY = y;
    selectedItemId = id;
    if (!doubleClick || !onActivateItem) return;
    // The item is copied under the lock and handed over after it, so the callback may use this
    // window freely and a merge replacing the items cannot pull it away.
    inv::InventoryItem found;
    bool have = false;
    {
        std::lock_guard<std::mutex> lock(foldersMutex);
        // Items have no index of their own, so the folders are searched in turn. If a merge has
        // removed the item, the callback does not run.
        for (const auto& [folderId, folder] : folders) {
            for (const auto& item : folder.items) {
                if (item.itemId == id) {
                    found = item;
                    have = true;
                    break;
                }
            }
            if (have) break;
        }
    }
    if (have) onActivateItem(found);
}

// clockNs replaces the clock when set. The steady clock is used otherwise because it never runs
// backwards when the system time is changed, which would upset the double-click interval.
int64_t InventoryFloater::NowNs() const {
    if (clockNs) return clockNs();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace kt::ui
