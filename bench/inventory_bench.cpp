// The inventory window on a tree of 10,000 items (100 open folders of 100 items each): a refresh
// with nothing changed, a click that selects another item, and a click that closes or opens a
// folder of 100 items, each with the layout that follows; and SaveCache, which writes the whole
// tree to the cache file; milliseconds per call.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "rml_bench_support.h"
#include "ui/inventory_floater.h"

namespace {

// Each benchmark builds an InventoryScreen, checks that it holds what the timing assumes, then
// times calls on its window. Ids are computed from a kind byte and a number, so the constructor
// and the click benchmarks reach the same folder or item by passing BenchId the same arguments,
// with no lookup table. The refresh and click benchmarks pass through TreeDrawn first, while the
// cache benchmark checks the item count and the file size instead. ClickRow reports nothing back,
// so the click benchmarks inspect the document once their loop is over.
kt::Uuid BenchId(uint8_t kind, int n) {
    kt::Uuid id;
    id.bytes[0] = kind;
    id.bytes[14] = static_cast<uint8_t>(n >> 8);
    id.bytes[15] = static_cast<uint8_t>(n);
    return id;
}

struct InventoryScreen : rml_bench::DocumentScreen {
    std::unique_ptr<kt::ui::InventoryFloater> window;
    std::filesystem::path folder;
    size_t items = 0;

    InventoryScreen() {
        window = std::make_unique<kt::ui::InventoryFloater>();
        std::vector<kt::inv::InventoryFolder> skeleton(1);
        skeleton[0].folderId = BenchId(1, 0);
        skeleton[0].name = "My Inventory";
        skeleton[0].typeDefault = 8;
        for (int f = 1; f <= 100; ++f) {
            kt::inv::InventoryFolder folder;
            folder.folderId = BenchId(2, f);
            folder.parentId = BenchId(1, 0);
            folder.name = "Folder " + std::to_string(f);
            // Open folders show their items, which is what brings the drawn tree to 10,100 rows.
            folder.open = true;
            for (int i = 0; i < 100; ++i) {
                kt::inv::InventoryItem item;
                // The numbers run from 100 (folder 1, item 0) to 10099 (folder 100, item 99), so
                // they are unique and fit the two low bytes that BenchId fills.
                item.itemId = BenchId(3, f * 100 + i);
                item.assetId = BenchId(4, f * 100 + i);
                item.name = "Item \"" + std::to_string(i) + "\" of folder " + std::to_string(f);
                item.assetType = static_cast<int8_t>(i % 22);
                folder.items.push_back(item);
            }
            skeleton.push_back(std::move(folder));
        }
        window->LoadSkeleton(BenchId(1, 0), skeleton);
        // From here the name means the member again, not the loop's local. The process id keeps
        // benchmark processes running side by side out of each other's cache files.
        folder = std::filesystem::temp_directory_path() /
                 ("kt_inventory_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        window->SetCacheDirectory(folder);
        // Counted from the window's own folders rather than from the skeleton, so that the later
        // checks show what LoadSkeleton really kept.
        for (const auto& [id, f] : window->folders) items += f.items.size();
        window->Load(context);
        window->Show();
        context->Update();
    }
    ~InventoryScreen() {
        // The window goes first, while its cache directory and the base class's context still
        // exist.
        window.reset();
        std::filesystem::remove_all(folder);
    }
};

// The input is what it claims: 10,000 items in 101 folders, every row drawn.
bool TreeDrawn(benchmark::State& state, InventoryScreen& screen) {
    if (screen.items != 10000 || screen.window->folders.size() != 101) {
        state.SkipWithError("the tree is not 10,000 items in 101 folders");
        return false;
    }
    screen.window->Refresh();
    screen.context->Update();
    Rml::ElementList rows;
    screen.window->GetDocument()->GetElementsByClassName(rows, "tree-row");
    // 100 folder rows and 10,000 item rows; the root is among the 101 folders but is not counted
    // as a row.
    if (rows.size() != 10100) {
        state.SkipWithError("not every row is drawn");
        return false;
    }
    return true;
}

// A click on a row as the pointer makes it.
void ClickRow(InventoryScreen& screen, const std::string& id, float x) {
    // A missing row makes the click do nothing, without an error.
    Rml::Element* row = screen.window->GetDocument()->GetElementById(id);
    if (!row) return;
    Rml::Dictionary parameters;
    parameters["mouse_x"] = x;
    parameters["mouse_y"] = 0.0f;
    row->DispatchEvent("click", parameters);
}

void RefreshTenThousandItems(benchmark::State& state) {
    InventoryScreen screen;
    if (!TreeDrawn(state, screen)) return;
    for (auto _ : state) {
        screen.window->Refresh();
        screen.context->Update();
    }
}
BENCHMARK(RefreshTenThousandItems)->Unit(benchmark::kMillisecond);

void SelectItemInTenThousand(benchmark::State& state) {
    InventoryScreen screen;
    if (!TreeDrawn(state, screen)) return;
    std::ofstream quiet("/dev/null");
    // Clicks may log to std::cout; the output is diverted so that console speed stays out of the
    // figure.
    std::streambuf* const console = std::cout.rdbuf(quiet.rdbuf());
    int n = 0;
    // 3777 shares no factor with 10000, so the sequence 0, 3777, 7554, 1331 and so on visits each
    // item once before repeating. Adding 100 turns it into the item numbers of the constructor.
    // The x position also alternates between 0 and 50.
    for (auto _ : state) {
        // Items far apart, each click far from the last, so that none is a double click.
        const int item = (n * 3777) % 10000;
        ClickRow(screen, "itm_" + BenchId(3, 100 + item).ToString(),
                 static_cast<float>(n % 2) * 50);
        screen.context->Update();
        ++n;
    }
    // Restored before quiet is destroyed, or std::cout would keep a dangling buffer.
    std::cout.rdbuf(console);
    Rml::ElementList selected;
    screen.window->GetDocument()->GetElementsByClassName(selected, "selected");
    if (selected.size() != 1) state.SkipWithError("the clicks did not select one item");
}
BENCHMARK(SelectItemInTenThousand)->Unit(benchmark::kMillisecond);

void ToggleFolderInTenThousand(benchmark::State& state) {
    InventoryScreen screen;
    if (!TreeDrawn(state, screen)) return;
    std::ofstream quiet("/dev/null");
    std::streambuf* const console = std::cout.rdbuf(quiet.rdbuf());
    for (auto& [id, folder] : screen.window->folders) folder.fetched = true;
    for (auto _ : state) {
        ClickRow(screen, "fld_" + BenchId(2, 50).ToString(), 0.0f);
        screen.context->Update();
    }
    std::cout.rdbuf(console);
    Rml::ElementList rows;
    screen.window->GetDocument()->GetElementsByClassName(rows, "tree-row");
    // Folder 50 starts open, so an odd number of clicks leaves it closed with its 100 items
    // hidden, and an even number leaves it open.
    const size_t expected = state.iterations() % 2 ? 10000 : 10100;
    if (rows.size() != expected)
        state.SkipWithError("the clicks did not close and open the folder");
}
BENCHMARK(ToggleFolderInTenThousand)->Unit(benchmark::kMillisecond);

void SaveCacheTenThousandItems(benchmark::State& state) {
    InventoryScreen screen;
    screen.window->SaveCache();
    // The first save, outside the timing, provides the size; file_size throws if no file was
    // written. The limit below asks for at least 100 bytes per item, 1,000,000 in all.
    const auto size = std::filesystem::file_size(screen.folder / "inventory.json");
    if (screen.items != 10000 || size < 10000 * 100) {
        state.SkipWithError("the cache file does not hold 10,000 items");
        return;
    }
    for (auto _ : state) screen.window->SaveCache();
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(SaveCacheTenThousandItems)->Unit(benchmark::kMillisecond);

}  // namespace
