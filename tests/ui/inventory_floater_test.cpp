// The inventory window loaded from its real document, driven through the context as a person
// does; folder contents come from the loopback grid's inventory-fetch route into a scratch cache
// folder.
#include "ui/inventory_floater.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/utf8_text.h"
#include "grid/http_test_server.h"
#include "tests/support/inventory_routes.h"
#include "tests/ui/window_test_support.h"

namespace kt::ui {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::InventoryReplyFolder;
using test::InventoryReplyItem;
using test::InventoryRoutes;
using test::MakeReply;
using test::ScriptedReply;

const Uuid kAgent = Uuid::FromString("0a0b0c0d-0000-1111-2222-333344445555");

// The group byte keeps kinds of ids apart: folders mostly use the default 0x20, items 0x40 and
// assets 0xa0. Id(10) and Id(10, 0x40) are therefore different ids, and within one group the ids
// sort by n.
Uuid Id(uint8_t n, uint8_t group = 0x20) {
    Uuid id;
    id.bytes[0] = group;
    id.bytes[15] = n;
    return id;
}

inv::InventoryFolder Folder(const Uuid& id, const Uuid& parent, const std::string& name,
                            int8_t type = -1) {
    inv::InventoryFolder f;
    f.folderId = id;
    f.parentId = parent;
    f.name = name;
    f.typeDefault = type;
    return f;
}

// The asset id is derived from the last byte of the item id: item Id(10, 0x40) gets asset Id(10,
// 0xa0). No parent is set, because the tests put items straight into a folder's list.
inv::InventoryItem Item(const Uuid& id, const std::string& name, int8_t assetType = 7,
                        int8_t invType = 10) {
    inv::InventoryItem i;
    i.itemId = id;
    i.name = name;
    i.assetType = assetType;
    i.inventoryType = invType;
    i.assetId = Id(id.bytes[15], 0xa0);
    return i;
}

// Binary mode keeps every byte as written, which the exact comparison needs. A file that cannot be
// opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a shown window, a local HTTP server with inventory routes and an empty cache
// folder. The window gets neither the cache folder nor the fetch address here. A test passes them
// on with SetCacheDirectory and SetFetchCapability when it wants files or requests, and it can set
// up folders and replies before that.
class InventoryFloaterTest : public testing::FloaterTest<InventoryFloater> {
protected:
    void SetUp() override {
        FloaterTest::SetUp();
        // The process id and the test name keep parallel runs and different tests out of each
        // other's folder. Leftovers from an earlier run under the same name are removed next.
        cache = std::filesystem::temp_directory_path() /
                ("kt_inventory_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(cache);
        std::filesystem::create_directories(cache);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // server.
        ASSERT_TRUE(server.Start());
        floater.Show();
    }
    void TearDown() override {
        // Takes things down in the reverse order of SetUp, with the cache folder last.
        FloaterTest::TearDown();
        server.Stop();
        std::filesystem::remove_all(cache);
    }

    std::string TreeRml() {
        Rml::Element* tree = doc->GetElementById("inventory-tree");
        return tree ? tree->GetInnerRML() : std::string("<missing>");
    }
    // A click on the row `id` as the pointer makes it, with the pointer's float position.
    // The rows exist as soon as the tree is drawn, so `update` (a layout pass) is only for what
    // a later check reads from the layout.
    void ClickRow(const std::string& id, float x = 10.0f, float y = 10.0f, bool update = true) {
        // The row is looked up by id on every click, since a redraw may have replaced the element.
        // If it is missing, the assertion below ends only this helper; the calling test goes on
        // with a recorded failure.
        Rml::Element* row = doc->GetElementById(id);
        ASSERT_NE(row, nullptr) << id;
        Rml::Dictionary parameters;
        parameters["mouse_x"] = x;
        parameters["mouse_y"] = y;
        // The event goes straight to the row without hit testing, so the coordinates are only data
        // for the handler and need not lie inside the row.
        row->DispatchEvent("click", parameters);
        if (update) context->Update();
    }

    std::filesystem::path cache;
    HttpTestServer server;
    // Built from server, so it has to be declared after it.
    InventoryRoutes routes{server};
};

// The tree a skeleton gives: which folder becomes the root and which folders hang below it.
TEST_F(InventoryFloaterTest, RootChoiceAndSyntheticRoot) {
    struct Case {
        const char* what;
        Uuid root;
        std::vector<inv::InventoryFolder> skeleton;
        Uuid chosen;
        std::vector<Uuid> rootChildren;
        std::string count;
    };
    // No skeleton below contains this id, so a folder naming it as parent is an orphan and ends up
    // under the chosen root.
    const Uuid orphanParent = Id(0x77, 0x90);
    // A named root wins even when the skeleton lacks it. Otherwise id order decides: in the fourth
    // case Id(4) with type 2 is chosen before Id(5) with type 8, though Id(5) comes first in the
    // list. Id(5) then hangs below it in spite of its null parent. The count includes the root, so
    // two orphans under an added root make 3 folders.
    const Case cases[] = {
        {"no root, no type 8, no null parent: synthetic root",
         Uuid(),
         {Folder(Id(2), orphanParent, "Two", 2), Folder(Id(3), Id(2), "Three", 3)},
         SyntheticInventoryRootId(),
         {Id(2)},
         "0 items in 3 folders"},
        {"a named root the skeleton lacks becomes an empty folder",
         Id(9, 0x30),
         {Folder(Id(2), orphanParent, "Two", 2), Folder(Id(3), Id(2), "Three", 3)},
         Id(9, 0x30),
         {Id(2)},
         "0 items in 3 folders"},
        {"empty skeleton", Uuid(), {}, SyntheticInventoryRootId(), {}, "0 items in 1 folders"},
        {"first folder in id order with a null parent wins over a later type 8",
         Uuid(),
         {Folder(Id(5), Uuid(), "Later eight", 8), Folder(Id(4), Uuid(), "Null parent", 2),
          Folder(Id(6), Id(4), "Child", -1)},
         Id(4),
         {Id(5), Id(6)},
         "0 items in 3 folders"},
        {"a named root in the skeleton stays",
         Id(5),
         {Folder(Id(4), Uuid(), "Other", 2), Folder(Id(5), Uuid(), "Mine", 8)},
         Id(5),
         {Id(4)},
         "0 items in 2 folders"},
    };
    for (const Case& c : cases) {
        InventoryFloater window;
        ASSERT_TRUE(window.Load(context));
        window.LoadSkeleton(c.root, c.skeleton);
        // LoadSkeleton only fills the data and raises the flag; the drawing happens in
        // PollRefresh, so the document is read after that call.
        EXPECT_TRUE(window.dirty.load()) << c.what;
        window.PollRefresh();
        EXPECT_EQ(window.rootFolderId, c.chosen) << c.what;
        ASSERT_EQ(window.folders.count(c.chosen), 1u) << c.what;
        EXPECT_EQ(window.folders[c.chosen].children, c.rootChildren) << c.what;
        EXPECT_TRUE(window.folders[c.chosen].open) << c.what;
        EXPECT_EQ(testing::TextOf(window.GetDocument(), "inventory-item-count"), c.count) << c.what;
        // The root's own row is never drawn; its children are drawn at depth 0.
        const std::string tree =
            window.GetDocument()->GetElementById("inventory-tree")->GetInnerRML();
        EXPECT_EQ(tree.find("fld_" + c.chosen.ToString()), std::string::npos) << c.what;
        for (const Uuid& child : c.rootChildren) {
            // The match spans the end of the class attribute and the start of the id, so it ties
            // the indent to this very row.
            EXPECT_NE(tree.find("indent-0\" id=\"fld_" + child.ToString()), std::string::npos)
                << c.what << "\n"
                << tree;
        }
    }
    // The two windows below have no document loaded; choosing the root works on the folder data
    // alone.
    InventoryFloater synthetic;
    synthetic.LoadSkeleton(Uuid(), {Folder(Id(2), Uuid(), "Two", 2)});
    // A null-parent folder qualifies as the root, so only a skeleton without one is re-parented.
    EXPECT_EQ(synthetic.rootFolderId, Id(2));
    InventoryFloater madeUp;
    // The parent Id(0x55, 0x55) is not in the list and not null, so no folder qualifies and the
    // synthetic root is made.
    madeUp.LoadSkeleton(Uuid(), {Folder(Id(2), Id(0x55, 0x55), "Two", 2)});
    const inv::InventoryFolder& root = madeUp.folders[SyntheticInventoryRootId()];
    EXPECT_EQ(SyntheticInventoryRootId().ToString(), "01000000-0000-0000-0000-000000000000");
    EXPECT_EQ(root.name, "My Inventory");
    EXPECT_EQ(root.typeDefault, 8);
    EXPECT_TRUE(root.parentId.IsNull());
}

// Rows of a chain of open folders: the indent class stops at 5, and nothing deeper than the depth
// limit is drawn (a filter opens every folder, so it must hold then too).
TEST_F(InventoryFloaterTest, IndentStopsAtFiveAndDeepRowsAreNotDrawn) {
    // Builds one line of folders, each the child of the one before. chain[i] is the folder named F
    // followed by i, and as the root is not drawn it sits at depth i - 1. The number is spread
    // over two id bytes, which keeps the ids distinct beyond 255 as well.
    std::vector<inv::InventoryFolder> chain = {Folder(Id(0, 0x10), Uuid(), "Root", 8)};
    const int length = 200;
    for (int i = 1; i <= length; ++i) {
        Uuid id;
        id.bytes[0] = 0x11;
        id.bytes[14] = static_cast<uint8_t>(i >> 8);
        id.bytes[15] = static_cast<uint8_t>(i);
        chain.push_back(Folder(id, chain.back().folderId, "F" + std::to_string(i), -1));
    }
    floater.LoadSkeleton(Id(0, 0x10), chain);
    {
        // The folder map is shared with the fetch workers, so it is changed under foldersMutex.
        std::lock_guard<std::mutex> lock(floater.foldersMutex);
        for (auto& [id, folder] : floater.folders) folder.open = true;
        // One item lies far below the depth limit in F200 and must never be drawn. The other is in
        // F6 at depth 6, so its row shows the capped indent class.
        floater.folders[chain[200].folderId].items = {Item(Id(1, 0x40), "deep item")};
        floater.folders[chain[6].folderId].items = {Item(Id(2, 0x40), "item at six")};
    }
    ::testing::internal::CaptureStdout();
    // The empty filter relies on the open flags set above; "item" makes the filter open the
    // folders. Both ways must stop at the same depth and give the same rows.
    for (const std::string filter : {"", "item"}) {
        floater.filterText = filter;
        floater.Refresh();
        const std::string tree = TreeRml();
        // F1 is at depth 0, F6 at depth 5, F8 at depth 7, F65 at depth 64 (the last drawn).
        EXPECT_NE(tree.find("indent-5\" id=\"fld_" + chain[6].folderId.ToString()),
                  std::string::npos);
        EXPECT_NE(tree.find("indent-5\" id=\"fld_" + chain[8].folderId.ToString()),
                  std::string::npos);
        EXPECT_NE(tree.find("indent-5\" id=\"itm_" + Id(2, 0x40).ToString()), std::string::npos);
        EXPECT_NE(tree.find("fld_" + chain[65].folderId.ToString()), std::string::npos);
        EXPECT_EQ(tree.find("fld_" + chain[66].folderId.ToString()), std::string::npos);
        EXPECT_EQ(tree.find("itm_" + Id(1, 0x40).ToString()), std::string::npos);
        Rml::ElementList rows;
        doc->GetElementsByClassName(rows, "tree-row");
        EXPECT_EQ(rows.size(), 66u);  // 65 folders and the item at six
    }
    const std::string log = ::testing::internal::GetCapturedStdout();
    // Two refreshes ran into the limit, yet the line may appear only once.
    EXPECT_EQ(log, "[Inventory] Folders deeper than 64 levels are not drawn\n");
    // The count comes from the data, not from the drawn rows: the root and 200 folders, and both
    // items, including the one too deep to draw.
    EXPECT_EQ(testing::TextOf(doc, "inventory-item-count"), "2 items in 201 folders");
}

TEST_F(InventoryFloaterTest, TypedFilterOpensEveryFolderAndShowsMatchingItemsOnly) {
    floater.LoadSkeleton(Id(1),
                         {Folder(Id(1), Uuid(), "Root", 8), Folder(Id(2), Id(1), "Closed", -1),
                          Folder(Id(3), Id(1), "Empty", -1)});
    {
        std::lock_guard<std::mutex> lock(floater.foldersMutex);
        // "xabcx" contains the typed "ABC" in another case, in the middle of the name; "ab" is
        // only a part of it and must stay hidden.
        floater.folders[Id(2)].items = {Item(Id(10, 0x40), "xabcx"), Item(Id(11, 0x40), "ab")};
    }
    // Changing the map directly draws nothing, so the tree has to be refreshed by hand.
    floater.Refresh();
    EXPECT_EQ(TreeRml().find("itm_"), std::string::npos);  // closed: no item rows
    ClickAt(doc->GetElementById("inventory-search"));
    Type("ABC");
    // The text is kept as typed; ignoring case is left to the matching.
    EXPECT_EQ(floater.filterText, "ABC");
    const std::string tree = TreeRml();
    EXPECT_NE(tree.find("itm_" + Id(10, 0x40).ToString()), std::string::npos) << tree;
    EXPECT_EQ(tree.find("itm_" + Id(11, 0x40).ToString()), std::string::npos) << tree;
    // Folders are drawn under a filter even when nothing in them matches, as the empty one below
    // shows.
    EXPECT_NE(tree.find("fld_" + Id(2).ToString()), std::string::npos);
    EXPECT_NE(tree.find("fld_" + Id(3).ToString()), std::string::npos);
    // The arrows still show the stored flags: both folders closed.
    EXPECT_EQ(tree.find("&#xf0d7;"), std::string::npos);
    // The filter opens folders for drawing only and leaves the stored flag alone.
    EXPECT_FALSE(floater.folders[Id(2)].open);
}

TEST_F(InventoryFloaterTest, RowsCarryTheirGlyphsAndEscapedNames) {
    struct FolderCase {
        int8_t type;
        bool open;
        const char* glyph;
    };
    // Type 14 has the same glyph open and closed, while 2 open and -1 closed show the two
    // different plain folder glyphs.
    for (const FolderCase c : {FolderCase{14, false, "&#xf2ed;"}, FolderCase{14, true, "&#xf2ed;"},
                               FolderCase{16, true, "&#xf071;"}, FolderCase{2, true, "&#xf07c;"},
                               FolderCase{-1, false, "&#xf07b;"}}) {
        EXPECT_EQ(InventoryFloater::FolderIcon(c.type, c.open), c.glyph) << int(c.type);
    }
    struct ItemCase {
        int8_t asset;
        int8_t inv;
        const char* glyph;
    };
    // Asset type 2 needs the second number to decide: with 18 or 17 it gets one glyph, with 6
    // another. Negative asset types are covered too, and 56 with 0 ends at the same glyph as type
    // 6.
    const ItemCase items[] = {
        {0, 0, "&#xf03e;"},   {12, 0, "&#xf03e;"}, {15, 0, "&#xf03e;"}, {18, 0, "&#xf03e;"},
        {19, 0, "&#xf03e;"},  {1, 0, "&#xf028;"},  {17, 0, "&#xf028;"}, {3, 0, "&#xf3c5;"},
        {4, 0, "&#xf70e;"},   {10, 0, "&#xf70e;"}, {5, 0, "&#xf553;"},  {6, 0, "&#xf1b2;"},
        {49, 0, "&#xf1b2;"},  {7, 0, "&#xf15c;"},  {13, 0, "&#xf007;"}, {20, 0, "&#xf70c;"},
        {21, 0, "&#xf25b;"},  {2, 18, "&#xf553;"}, {2, 17, "&#xf553;"}, {2, 6, "&#xf1b2;"},
        {-1, 18, "&#xf553;"}, {-7, 3, "&#xf1b2;"}, {56, 0, "&#xf1b2;"},
    };
    for (const ItemCase& c : items) {
        // The casts in the message matter: an int8_t would be printed as a character instead of a
        // number.
        EXPECT_EQ(InventoryFloater::ItemIcon(c.asset, c.inv), c.glyph)
            << int(c.asset) << "/" << int(c.inv);
    }
    floater.LoadSkeleton(
        Id(1), {Folder(Id(1), Uuid(), "Root", 8), Folder(Id(2), Id(1), "Say \"hi\" \\ <b>&", 14)});
    {
        std::lock_guard<std::mutex> lock(floater.foldersMutex);
        floater.folders[Id(1)].items = {Item(Id(10, 0x40), "Note", 2, 18)};
    }
    floater.Refresh();
    std::string markup;
    {
        // RenderTree walks the folder map and does not get the lock for itself here, so the caller
        // holds foldersMutex around the call.
        std::lock_guard<std::mutex> lock(floater.foldersMutex);
        floater.RenderTree(floater.rootFolderId, 0, markup, "");
    }
    // Subfolders come before items, and an item keeps an empty arrow span. Quotes, angle brackets
    // and the ampersand become entities; the reverse solidus is left as it is.
    EXPECT_EQ(markup,
              "<div class=\"tree-row indent-0\" id=\"fld_" + Id(2).ToString() +
                  "\"><span class=\"tree-arrow\">&#xf0da;</span><span class=\"tree-icon "
                  "folder\">&#xf2ed;</span><span class=\"tree-label\">Say &quot;hi&quot; \\ "
                  "&lt;b&gt;&amp;</span></div><div class=\"tree-row indent-0\" id=\"itm_" +
                  Id(10, 0x40).ToString() +
                  "\"><span class=\"tree-arrow\"></span><span class=\"tree-icon\">&#xf553;</span>"
                  "<span class=\"tree-label\">Note</span></div>");
    // In the document the entities are decoded again: the arrow U+F0DA is the bytes EF 83 9A and
    // the icon U+F2ED is EF 8B AD, followed by the plain name.
    EXPECT_EQ(testing::TextOf(doc, "fld_" + Id(2).ToString()),
              "\xEF\x83\x9A\xEF\x8B\xAD"
              "Say \"hi\" \\ <b>&");
}

// Two clicks on one item: a double click only within 500 ms and 3 pixels; a third quick click on
// the spot is another double click; without a callback a double click only selects.
TEST_F(InventoryFloaterTest, DoubleClicksByTimeAndDistance) {
    struct Case {
        const char* what;
        int64_t gapNs;
        float dx;
        size_t activations;
    };
    // Both limits are exclusive: 499,999,999 ns still pairs and 500,000,000 does not, and 2.9 px
    // pairs while 3 px does not. The start 100.5 and the sum 103.5 are exact in float, so the
    // distance in that case is exactly 3.
    const Case cases[] = {
        {"499 ms, 2.9 px", 499'000'000, 2.9f, 1},
        {"500 ms", 500'000'000, 0.0f, 0},
        {"3 px", 100'000'000, 3.0f, 0},
        {"499.999999 ms", 499'999'999, 0.0f, 1},
    };
    floater.LoadSkeleton(Id(1), {Folder(Id(1), Uuid(), "Root", 8)});
    {
        std::lock_guard<std::mutex> lock(floater.foldersMutex);
        floater.folders[Id(1)].items = {Item(Id(10, 0x40), "Tool", 6, 6),
                                        Item(Id(11, 0x40), "Other", 7, 10)};
    }
    floater.Refresh();
    int64_t now = 1'000'000'000'000;
    // The window reads its time from this variable, so gaps are exact to the nanosecond and
    // nothing has to sleep.
    floater.clockNs = [&now] { return now; };
    std::vector<inv::InventoryItem> activated;
    floater.onActivateItem = [&](const inv::InventoryItem& item) { activated.push_back(item); };
    const std::string row = "itm_" + Id(10, 0x40).ToString();
    ::testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        activated.clear();
        // Ten seconds between cases keep the last click of one from pairing with the first of the
        // next.
        now += 10'000'000'000;
        ClickRow(row, 100.5f, 40.25f);
        now += c.gapNs;
        ClickRow(row, 100.5f + c.dx, 40.25f);
        // Fatal on a mismatch, because the lines below read the first element.
        ASSERT_EQ(activated.size(), c.activations) << c.what;
        if (c.activations) {
            EXPECT_EQ(activated[0].itemId, Id(10, 0x40));
            EXPECT_EQ(activated[0].name, "Tool");
            EXPECT_EQ(activated[0].assetType, 6);
        }
    }
    activated.clear();
    now += 10'000'000'000;
    ClickRow(row);
    now += 100'000'000;
    ClickRow(row);
    now += 100'000'000;
    ClickRow(row);
    // Three clicks at 0, 100 and 200 ms make two pairs, the first with the second and the second
    // with the third.
    EXPECT_EQ(activated.size(), 2u);
    // Another item between two clicks breaks the pair.
    activated.clear();
    now += 10'000'000'000;
    // The clock stands still and the position stays the same for these three clicks, so only the
    // other item in between can break the pair.
    ClickRow(row);
    ClickRow("itm_" + Id(11, 0x40).ToString());
    ClickRow(row);
    EXPECT_TRUE(activated.empty());
    floater.onActivateItem = nullptr;
    // Same row, time and spot as the click before, so this is a double click with no callback to
    // call; it must only leave the item selected.
    ClickRow(row);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(floater.selectedItemId, Id(10, 0x40));
    EXPECT_TRUE(testing::HasClass(doc, row, "selected"));
    EXPECT_FALSE(testing::HasClass(doc, "itm_" + Id(11, 0x40).ToString(), "selected"));
}

// The root of a made-up skeleton is fetched at once; its reply (a quote and a reverse solidus in a
// name, bytes that are not UTF-8) lands in the cache file exactly, and the file parses.
TEST_F(InventoryFloaterTest, FetchedRootIsMergedDrawnAndCachedExactly) {
    const Uuid root = SyntheticInventoryRootId();
    const Uuid sub = Id(0x30);
    // The item name ends in the byte FF, which can never occur in UTF-8, after a valid two-byte
    // letter that has to survive unchanged.
    routes.SetFolder(root, kAgent, {{sub, root, "Say \"hi\" \\ now", 3, 4}},
                     {{Id(0x31, 0x40), root, Id(0x31, 0xa0), "Caf\xC3\xA9 \xFF", 0, 0}});
    floater.LoadSkeleton(Uuid(), {});
    // Set before the capability, because SetFetchCapability starts fetching the root at once and
    // the merge then writes the cache file.
    floater.SetCacheDirectory(cache);
    ::testing::internal::CaptureStdout();
    // The query part is added to check that it stays out of the log; only scheme, host and port
    // may be printed.
    floater.SetFetchCapability(routes.Url() + "?secret=1", kAgent);
    ASSERT_TRUE(floater.WaitFetchesIdle(30000));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Inventory] Requesting contents for folder " + root.ToString() +
                       " via http://127.0.0.1:" + std::to_string(server.Port()) + "...\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_NE(log.find("[Inventory] Fetch result for " + root.ToString() +
                       ": success=1 items=1 subfolders=1\n"),
              std::string::npos)
        << log;
    // The merge of the reply marks the window dirty but does not draw it. Drawing waits for
    // PollRefresh on the test's own thread, which also clears the flag.
    EXPECT_TRUE(floater.dirty.load());
    floater.PollRefresh();
    EXPECT_FALSE(floater.dirty.load());
    EXPECT_EQ(testing::TextOf(doc, "inventory-item-count"), "1 items in 2 folders");
    EXPECT_NE(TreeRml().find("fld_" + sub.ToString()), std::string::npos);

    // The expected file byte for byte: the root first and the subfolder after it. The invalid byte
    // FF has become EF BF BD, the replacement character, and the quotes and the reverse solidus in
    // the folder name are escaped for JSON.
    const std::string expected =
        "{\n  \"folders\": [\n"
        "    {\"id\":\"01000000-0000-0000-0000-000000000000\",\"pid\":\"00000000-0000-0000-0000-"
        "000000000000\",\"name\":\"My Inventory\",\"type\":8,\"items\":[{\"id\":\"" +
        Id(0x31, 0x40).ToString() + "\",\"name\":\"Caf\xC3\xA9 \xEF\xBF\xBD\",\"asset\":\"" +
        Id(0x31, 0xa0).ToString() +
        "\",\"type\":0}]},\n"
        "    {\"id\":\"" +
        sub.ToString() + "\",\"pid\":\"01000000-0000-0000-0000-000000000000\",\"name\":\"Say " +
        "\\\"hi\\\" \\\\ now\",\"type\":3,\"items\":[]}\n  ]\n}\n";
    const std::string written = ReadFile(cache / "inventory.json");
    EXPECT_EQ(written, expected);
    const JsonParseResult parsed = ParseJson(written);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const JsonValue* list = parsed.value.Find("folders");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->elements.size(), 2u);
    EXPECT_EQ(list->elements[1].GetString("name", ""), "Say \"hi\" \\ now");
    // Steps through the text one UTF-8 sequence at a time. A length of 0 marks an invalid one; the
    // fatal check then leaves the loop, which could not move forward any more.
    for (size_t pos = 0; pos < written.size(); pos += Utf8SequenceLength(written, pos))
        ASSERT_NE(Utf8SequenceLength(written, pos), 0u) << "byte " << pos;
    // Nothing else may remain in the cache folder, such as a temporary file from the writing.
    for (const auto& entry : std::filesystem::directory_iterator(cache))
        EXPECT_EQ(entry.path().filename(), "inventory.json");
    // A fetched root is not fetched again when the capability changes (a crossing).
    floater.SetFetchCapability(routes.Url(), kAgent);
    ASSERT_TRUE(floater.WaitFetchesIdle(30000));
    EXPECT_EQ(routes.RequestCount(root), 1u);
}

TEST_F(InventoryFloaterTest, FailedFetchLeavesTheFolderUnfetchedAndWritesNothing) {
    routes.SetReply(Id(1), MakeReply(500, "broken"));
    floater.LoadSkeleton(Id(1), {Folder(Id(1), Uuid(), "Root", 8)});
    // Clears the flag that LoadSkeleton raised. Only then does a false value at the end show that
    // the failed fetch did not ask for a redraw.
    floater.PollRefresh();
    floater.SetCacheDirectory(cache);
    ::testing::internal::CaptureStdout();
    floater.SetFetchCapability(routes.Url(), kAgent);
    ASSERT_TRUE(floater.WaitFetchesIdle(30000));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Inventory] Fetch result for " + Id(1).ToString() +
                       ": success=0 items=0 subfolders=0 error=HTTP POST failed (status=500): \n"),
              std::string::npos)
        << log;
    // One request only: a failure is not retried by itself.
    EXPECT_EQ(routes.RequestCount(Id(1)), 1u);
    // The folder must stay marked as unfetched, so that a later request can still ask for it. The
    // map is read without the lock because the fetches are idle.
    EXPECT_FALSE(floater.folders[Id(1)].fetched);
    EXPECT_FALSE(floater.dirty.load());
    EXPECT_FALSE(std::filesystem::exists(cache / "inventory.json"));
    // Without a capability nothing is asked for.
    InventoryFloater other;
    ::testing::internal::CaptureStdout();
    other.RequestFolder(Id(1));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[Inventory] Cannot fetch folder " + Id(1).ToString() + ": fetchCapUrl is empty!\n");
}

// Opening, closing and opening again before the reply starts two fetches; both merge.
TEST_F(InventoryFloaterTest, ReopeningBeforeTheReplyFetchesTwice) {
    floater.LoadSkeleton(Id(1), {Folder(Id(1), Uuid(), "Root", 8), Folder(Id(2), Id(1), "Sub")});
    {
        std::lock_guard<std::mutex> lock(floater.foldersMutex);
        // Marking the root as fetched keeps SetFetchCapability from asking for it, so the requests
        // counted below belong to the subfolder alone.
        floater.folders[Id(1)].fetched = true;
    }
    ScriptedReply slow =
        MakeReply(200,
                  test::InventoryReplyBody(Id(2), kAgent, {},
                                           {{Id(9, 0x40), Id(2), Id(9, 0xa0), "Tool", 6, 6}}),
                  "application/llsd+xml");
    // The server holds the finished reply back until ReleaseStalled, so both requests are surely
    // open before either is answered.
    slow.stallBeforeHeaders = true;
    routes.SetReply(Id(2), slow);
    floater.SetFetchCapability(routes.Url(), kAgent);
    floater.Refresh();
    ::testing::internal::CaptureStdout();
    const std::string row = "fld_" + Id(2).ToString();
    // Open, close, open: the first and third click each ask for the folder, because it is still
    // unfetched when it opens again.
    ClickRow(row);
    ClickRow(row);
    ClickRow(row);
    ASSERT_TRUE(server.WaitForRequests(2, 30s));
    server.ReleaseStalled();
    ASSERT_TRUE(floater.WaitFetchesIdle(30000));
    const std::string log = ::testing::internal::GetCapturedStdout();
    // The line logged by the second click, which closed the folder while no reply had arrived.
    EXPECT_NE(log.find("[Inventory] Folder Sub (" + Id(2).ToString() +
                       ") toggled: open=0 fetched=0 subfolders=0 items=0\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(routes.RequestCount(Id(2)), 2u);
    floater.PollRefresh();
    EXPECT_TRUE(floater.folders[Id(2)].fetched);
    // Both replies carry the same item, and merging the second must not list it twice.
    EXPECT_EQ(floater.folders[Id(2)].items.size(), 1u);
    EXPECT_NE(TreeRml().find("itm_" + Id(9, 0x40).ToString()), std::string::npos);
    // Fetched for good: closing and opening fetches no more.
    ClickRow(row);
    ClickRow(row);
    ASSERT_TRUE(floater.WaitFetchesIdle(30000));
    EXPECT_EQ(routes.RequestCount(Id(2)), 2u);
}

// 300 toggles of unfetched folders: every opening asks again, but two workers mean the server,
// which trickles each reply so slowly that none ends, never sees more than two requests.
TEST_F(InventoryFloaterTest, ManyTogglesKeepTwoRequestsAtTheServer) {
    floater.LoadSkeleton(Id(1), {Folder(Id(1), Uuid(), "Root", 8), Folder(Id(2), Id(1), "A"),
                                 Folder(Id(3), Id(1), "B"), Folder(Id(4), Id(1), "C")});
    {
        std::lock_guard<std::mutex> lock(floater.foldersMutex);
        // As the root counts as fetched, both workers are left for the three subfolders.
        floater.folders[Id(1)].fetched = true;
    }
    // A byte a second keeps each request within the fetch's 10 s silence limit for 1000 s.
    ScriptedReply trickle = MakeReply(200, std::string(1000, ' '), "application/llsd+xml");
    // One space a second makes a body that takes about 1000 s, so no request finishes during the
    // test.
    trickle.pieceSize = 1;
    trickle.pieceDelay = 1000ms;
    routes.SetDefaultReply(trickle);
    floater.SetFetchCapability(routes.Url(), kAgent);
    floater.Refresh();
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 300; ++i)
        ClickRow("fld_" + Id(static_cast<uint8_t>(2 + i % 3)).ToString(), 10, 10, false);
    // The results are stored and checked only after the capture has ended; a fatal check here
    // would return with stdout still captured.
    const bool two = server.WaitForRequests(2, 60s);
    // Give a third request every chance to arrive.
    const bool three = server.WaitForRequests(3, 1500ms);
    const size_t atOnce = routes.TotalRequests();
    // 300 toggles of three closed folders open each one 50 times: two running, 148 waiting.
    const bool queued = floater.WaitFetchesIdle(0) == false;
    const auto started = std::chrono::steady_clock::now();
    // Destroys the window with two requests running and the rest waiting. Nothing after this line
    // uses floater; the log and the server's counters are enough.
    owned.reset();
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(two);
    EXPECT_FALSE(three);
    EXPECT_EQ(atOnce, 2u);
    EXPECT_TRUE(queued);
    EXPECT_EQ(log.find("Fetch queue full"), std::string::npos);
    size_t asked = 0;
    // Counts the matches; the ++pos steps past the one just found, so each is counted once.
    for (size_t pos = 0;
         (pos = log.find("[Inventory] Requesting contents", pos)) != std::string::npos; ++pos)
        ++asked;
    // Each folder is clicked 100 times and every second click closes it: 50 openings for each of
    // three folders.
    EXPECT_EQ(asked, 150u);
    EXPECT_LT(took, 10s);
    // The waiting requests were dropped with the window: none of them reached the server after the
    // two running ones ended.
    EXPECT_EQ(routes.TotalRequests(), 2u);
}

// A request that finds the queue full is refused with a log line; the folder stays unfetched.
TEST_F(InventoryFloaterTest, AFullQueueRefusesWithALogLine) {
    floater.LoadSkeleton(Id(1), {Folder(Id(1), Uuid(), "Root", 8)});
    ScriptedReply stalled = MakeReply(500, "later");
    stalled.stallBeforeHeaders = true;
    routes.SetDefaultReply(stalled);
    // Set directly instead of through SetFetchCapability, which would start a fetch of the root
    // and upset the exact count of requests.
    floater.fetchCapUrl = routes.Url();
    ::testing::internal::CaptureStdout();
    // One stalled request for each worker. Waiting until the server has them all makes sure that
    // no worker is free to take from the queue, so the next loop fills it exactly.
    for (size_t i = 0; i < kInventoryFetchWorkers; ++i) floater.RequestFolder(Id(1));
    const bool running = server.WaitForRequests(kInventoryFetchWorkers, 30s);
    // The <= makes one request more than the queue holds, so just the last one is refused. The
    // same folder is asked for every time, which shows that repeated requests are queued
    // separately.
    for (size_t i = 0; i <= kMaxQueuedInventoryFetches; ++i) floater.RequestFolder(Id(7));
    // Changed before the release, so the queued requests are answered at once instead of stalling
    // too.
    routes.SetDefaultReply(MakeReply(500, "no"));
    server.ReleaseStalled();
    const bool idle = floater.WaitFetchesIdle(120000);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(running);
    ASSERT_TRUE(idle);
    size_t refused = 0;
    for (size_t pos = 0; (pos = log.find("[Inventory] Fetch queue full: folder " +
                                             Id(7).ToString() + " stays unfetched\n",
                                         pos)) != std::string::npos;
         ++pos)
        ++refused;
    EXPECT_EQ(refused, 1u);
    // The refused request never reached the server, while all the running and queued ones did.
    EXPECT_EQ(routes.TotalRequests(), kInventoryFetchWorkers + kMaxQueuedInventoryFetches);
}

TEST_F(InventoryFloaterTest, ResizeSetsTheTreeHeight) {
    struct Case {
        int height;
        float tree;
    };
    // The tree gets the window height less 105, but at least 80: 600 gives 495, 185 gives exactly
    // 80, and 100 would give -5 and is raised to 80.
    for (const Case c : {Case{600, 495.0f}, Case{185, 80.0f}, Case{100, 80.0f}}) {
        floater.OnResize(300, c.height);
        // The client height comes from the layout, so it is only current after this pass.
        context->Update();
        EXPECT_FLOAT_EQ(doc->GetElementById("inventory-tree")->GetClientHeight(), c.tree)
            << c.height;
    }
}

// The window destroyed while a reply trickles in one byte every half second: the destructor
// returns at once and nothing is merged or written.
TEST(InventoryFetchShutdown, DestroyingTheWindowDuringATrickledReplyReturnsAndMergesNothing) {
    // Uses its own server and cache folder instead of the fixture, because the test itself decides
    // when the window is destroyed.
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    InventoryRoutes routes(server);
    const std::filesystem::path cache = std::filesystem::temp_directory_path() /
                                        ("kt_inventory_trickle_" + std::to_string(::getpid()));
    std::filesystem::remove_all(cache);
    std::filesystem::create_directories(cache);
    ScriptedReply trickle =
        MakeReply(200, test::InventoryReplyBody(Id(1), kAgent, {{Id(2), Id(1), "Late", 3, 1}}, {}),
                  "application/llsd+xml");
    trickle.pieceSize = 1;
    trickle.pieceDelay = 500ms;
    routes.SetReply(Id(1), trickle);
    ::testing::internal::CaptureStdout();
    auto window = std::make_unique<InventoryFloater>();
    window->LoadSkeleton(Id(1), {Folder(Id(1), Uuid(), "Root", 8)});
    // With a cache folder set, a merge would leave a file behind, which makes the check for its
    // absence meaningful.
    window->SetCacheDirectory(cache);
    window->SetFetchCapability(routes.Url(), kAgent);
    ASSERT_TRUE(server.WaitForRequests(1, 30s));
    // At one byte every half second only about two or three bytes have arrived, so the reply is
    // still far from complete.
    std::this_thread::sleep_for(1200ms);  // a few bytes of the body are in
    const auto started = std::chrono::steady_clock::now();
    window.reset();
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string log = ::testing::internal::GetCapturedStdout();
    // In 5 s about ten bytes could arrive, far fewer than the body has, so a destructor that
    // waited for the whole reply would miss this limit.
    EXPECT_LT(took, 5s);
    EXPECT_EQ(log.find("success=1"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(cache / "inventory.json"));
    server.Stop();
    std::filesystem::remove_all(cache);
}

// Fetch workers merge and write while the main thread toggles folders and redraws.
class InventoryFetchConcurrency : public InventoryFloaterTest {};

TEST_F(InventoryFetchConcurrency, EightFetchesWhileTheMainThreadTogglesAndRefreshes) {
    std::vector<inv::InventoryFolder> skeleton = {Folder(Id(0, 0x10), Uuid(), "Root", 8)};
    for (uint8_t i = 1; i <= 8; ++i) {
        skeleton.push_back(Folder(Id(i), Id(0, 0x10), "F" + std::to_string(i)));
        std::vector<InventoryReplyFolder> subs;
        std::vector<InventoryReplyItem> items;
        for (uint8_t k = 0; k < 20; ++k) {
            // The last id byte is i * 20 + k, from 20 to 179, so it fits in a byte and no two
            // folders share a subfolder or an item.
            subs.push_back({Id(static_cast<uint8_t>(i * 20 + k), 0x50), Id(i), "S", -1, 1});
            items.push_back(
                {Id(static_cast<uint8_t>(i * 20 + k), 0x40), Id(i), Id(k, 0xa0), "item", 7, 10});
        }
        ScriptedReply reply = MakeReply(200, test::InventoryReplyBody(Id(i), kAgent, subs, items),
                                        "application/llsd+xml");
        // The replies are spread from 20 to 160 ms, so merges keep arriving while the loop below
        // clicks and redraws.
        reply.delay = std::chrono::milliseconds(20 * i);
        routes.SetReply(Id(i), reply);
    }
    floater.LoadSkeleton(Id(0, 0x10), skeleton);
    {
        std::lock_guard<std::mutex> lock(floater.foldersMutex);
        floater.folders[Id(0, 0x10)].fetched = true;
    }
    floater.SetCacheDirectory(cache);
    floater.SetFetchCapability(routes.Url(), kAgent);
    floater.Refresh();
    ::testing::internal::CaptureStdout();
    // Opens all eight folders, which queues a fetch for each.
    for (uint8_t i = 1; i <= 8; ++i) ClickRow("fld_" + Id(i).ToString());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int rounds = 0;
    while (!floater.WaitFetchesIdle(0) && std::chrono::steady_clock::now() < deadline) {
        // Two clicks on one folder bring it back to its former state. If it is still unfetched,
        // opening it again asks for it once more, so some folders may be merged several times.
        ClickRow("fld_" + Id(static_cast<uint8_t>(1 + rounds % 8)).ToString());
        ClickRow("fld_" + Id(static_cast<uint8_t>(1 + rounds % 8)).ToString());
        floater.PollRefresh();
        // Switching the filter changes how much of the map each redraw walks while the workers
        // write to it.
        floater.filterText = rounds % 2 ? "item" : "";
        floater.Refresh();
        ++rounds;
    }
    ASSERT_TRUE(floater.WaitFetchesIdle(60000));
    ::testing::internal::GetCapturedStdout();
    floater.filterText.clear();
    floater.PollRefresh();
    floater.Refresh();
    for (uint8_t i = 1; i <= 8; ++i) {
        EXPECT_TRUE(floater.folders[Id(i)].fetched) << int(i);
        // Still 20, however many replies were merged: a repeated merge adds no duplicates.
        EXPECT_EQ(floater.folders[Id(i)].items.size(), 20u) << int(i);
        EXPECT_EQ(floater.folders[Id(i)].children.size(), 20u) << int(i);
    }
    // 8 folders with 20 items each make 160 items; the root, the 8 folders and their 160
    // subfolders make 169.
    EXPECT_EQ(testing::TextOf(doc, "inventory-item-count"), "160 items in 169 folders");
    // The file was written again and again by the workers; at the end it has to be one complete
    // document with every folder.
    const JsonParseResult parsed = ReadJsonFile((cache / "inventory.json").string());
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.value.Find("folders")->elements.size(), 169u);
}

// Every refresh shows what drawing the whole tree shows, after random toggles, selections,
// filters and fetched contents; rows that did not change keep their elements.
TEST_F(InventoryFloaterTest, RefreshShowsTheWholeTreeAndKeepsUnchangedRows) {
    std::vector<inv::InventoryFolder> skeleton = {Folder(Id(1), Uuid(), "Root", 8)};
    // Folders 2 to 4 lie under the root, and 5, 6 and 7 lie under 2, 3 and 4. The angle brackets
    // in the names bring escaping into every comparison.
    for (uint8_t f = 2; f <= 7; ++f)
        skeleton.push_back(Folder(Id(f), f <= 4 ? Id(1) : Id(static_cast<uint8_t>(f - 3)),
                                  "Folder <" + std::to_string(f) + ">"));
    floater.LoadSkeleton(Id(1), skeleton);
    // Builds a fetch result by hand, so contents can change without a server. The item ids run
    // from first upwards, with names alternating between "Box" and "Note &".
    auto contents = [](uint8_t folder, int count, int first) {
        inv::InventoryFetchResult result;
        result.success = true;
        result.folderId = Id(folder);
        for (int i = 0; i < count; ++i)
            result.items.push_back(Item(Id(static_cast<uint8_t>(first + i), 0x40),
                                        (i % 2 ? "Note & " : "Box ") + std::to_string(first + i),
                                        static_cast<int8_t>(i % 22)));
        return result;
    };
    // Folder f starts with the items f * 10 to f * 10 + 7, so no item id is shared at the
    // beginning.
    for (uint8_t f = 1; f <= 7; ++f) floater.MergeFetchResult(contents(f, 8, f * 10));
    floater.Refresh();
    // The full drawing is put into this second document and read back from there. Both sides of
    // the comparison have then passed through the same parser and writer, and differ only if the
    // rows do.
    Rml::ElementDocument* scratch = context->LoadDocumentFromMemory(
        "<rml><body><div id='s'></div></body></rml>", "UI/scratch.rml");
    Rml::Element* whole = scratch->GetElementById("s");
    Rml::Element* tree = doc->GetElementById("inventory-tree");
    auto expectWhole = [&](int round) {
        std::string markup;
        {
            std::lock_guard<std::mutex> lock(floater.foldersMutex);
            floater.RenderTree(floater.rootFolderId, 0, markup, floater.filterText);
        }
        whole->SetInnerRML(markup);
        ASSERT_EQ(TreeRml(), whole->GetInnerRML()) << "round " << round;
    };
    // Collects the element pointers themselves, since a replaced row can have the same markup
    // position and id as the old one.
    auto children = [&] {
        std::vector<Rml::Element*> out;
        for (int i = 0; i < tree->GetNumChildren(); ++i) out.push_back(tree->GetChild(i));
        return out;
    };
    // A constant seed gives the same sequence of steps on every run, so a failing round can be
    // repeated.
    std::mt19937 rng(77);
    // The empty filter is listed twice to make the unfiltered tree more likely; "zz" matches no
    // item.
    const char* filters[] = {"", "", "note", "BOX 2", "zz"};
    ::testing::internal::CaptureStdout();
    for (int round = 0; round < 300; ++round) {
        switch (rng() % 4) {
            case 0: {
                const std::string id = "fld_" + Id(static_cast<uint8_t>(2 + rng() % 6)).ToString();
                // The row exists only while its parent is open or a filter is set, and ClickRow
                // would fail on a missing one.
                if (doc->GetElementById(id)) ClickRow(id, 0, 0, false);
                break;
            }
            case 1: {
                Rml::ElementList rows;
                tree->GetElementsByClassName(rows, "tree-row");
                if (!rows.empty()) {
                    // The id is copied because the click can replace the row that owns it.
                    const std::string id = rows[rng() % rows.size()]->GetId();
                    // The position moves 10 px with each round, so clicks on one item in different
                    // rounds are never within the 3 px of a double click.
                    ClickRow(id, static_cast<float>(round * 10), 0, false);
                }
                break;
            }
            case 2:
                floater.filterText = filters[rng() % std::size(filters)];
                floater.Refresh();
                break;
            default: {
                // Drawn one by one: the order of a call's arguments differs between compilers.
                const int first = static_cast<int>(rng() % 80);
                // The count can be 0, so folders also lose all their items, and item ids can now
                // turn up in more than one folder.
                const int count = static_cast<int>(rng() % 10);
                const uint8_t folder = static_cast<uint8_t>(1 + rng() % 7);
                floater.MergeFetchResult(contents(folder, count, first));
                floater.Refresh();
            }
        }
        expectWhole(round);
        // The comparison reads markup and needs no layout, so a full pass is made only now and
        // then.
        if (round % 50 == 0) context->Update();
    }
    ::testing::internal::GetCapturedStdout();

    // A selection replaces the two rows whose mark moved; a folder closing removes its rows and
    // replaces its own.
    floater.filterText = "";
    // Puts items 10 to 17 into the root whatever the random rounds left there, so the two rows
    // used below are certain to be drawn.
    floater.MergeFetchResult(contents(1, 8, 10));
    floater.Refresh();
    const std::string first = "itm_" + Id(11, 0x40).ToString();
    const std::string second = "itm_" + Id(13, 0x40).ToString();
    ClickRow(first, 0, 0, false);
    std::vector<Rml::Element*> before = children();
    Rml::Element* firstRow = doc->GetElementById(first);
    Rml::Element* secondRow = doc->GetElementById(second);
    ClickRow(second, 100, 100, false);
    std::vector<Rml::Element*> after = children();
    ASSERT_EQ(after.size(), before.size());
    std::vector<Rml::Element*> replaced;
    // The old pointers are only compared here, never followed, since the elements behind them may
    // be gone.
    for (size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) replaced.push_back(before[i]);
    // Only the row that lost the mark and the row that gained it may change, in the order in which
    // they stand in the tree.
    EXPECT_EQ(replaced, (std::vector<Rml::Element*>{firstRow, secondRow}));
    expectWhole(-1);
}

}  // namespace
}  // namespace kt::ui
