// The world map window loaded from its real document (canvas 800 x 600), driven through the
// context as a person does; tiles come from a loopback HTTP server into a scratch cache folder.
#include "ui/world_map_floater.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/rml/rml_fixture.h"
#include "grid/http_test_server.h"
#include "ui/app_url.h"
#include "grid/image_writer.h"
#include "tests/support/rml_clicks.h"

namespace {

using kt::test::ClickElementById;
using kt::test::HttpTestServer;
using kt::test::MakeReply;
using kt::ui::WorldMapFloater;
using namespace std::chrono_literals;

// Encodes a picture of one colour in memory at quality 90 and returns the file's bytes, ready to
// be used as a reply body.
std::string Jpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
    }
    std::string out;
    stbi_write_jpg_to_func(
        [](void* ctx, void* data, int size) {
            // The encoder hands over its output in pieces, so they are appended. The context
            // pointer is the address of the result string.
            static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size);
        },
        &out, w, h, 3, rgb.data(), 90);
    return out;
}

// Binary mode keeps the bytes exact for comparison with a reply body. A file that can't be opened
// gives an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns what follows the prefix up to the end of the line, once for each line that holds it, in
// order. With the prefix "[WorldMap] Tile ", the line "[WorldMap] Tile 1000_1201 refused: x" gives
// "1000_1201 refused: x".
std::vector<std::string> LinesWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    size_t pos = 0;
    while ((pos = text.find(prefix, pos)) != std::string::npos) {
        const size_t end = text.find('\n', pos);
        out.push_back(text.substr(pos + prefix.size(), end - pos - prefix.size()));
        // Continuing from the newline means one line yields one result. If the last line has no
        // newline, the position becomes npos, the next search finds nothing and the loop ends.
        pos = end;
    }
    return out;
}

// Cell coordinates are narrowed to 16 bits, so arguments must lie between 0 and 65535 or they
// wrap.
kt::msg::MapBlockEntry Block(int x, int y, const std::string& name) {
    kt::msg::MapBlockEntry e;
    e.x = static_cast<uint16_t>(x);
    e.y = static_cast<uint16_t>(y);
    e.name = name;
    return e;
}

// Gives each test a scratch cache folder, a loopback tile server and a window that is created but
// not yet loaded. Tests call LoadAt for the usual start at cell (1000, 1000), or load the window
// themselves when the order matters to them.
class WorldMapFloaterTest : public rml_test::RmlTest {
protected:
    void SetUp() override {
        RmlTest::SetUp();
        LoadFonts();
        // The process id and the test name keep parallel runs and neighbouring tests from finding
        // each other's tiles. Removing the folder first clears what an earlier process with the
        // same id may have left.
        cache = std::filesystem::temp_directory_path() /
                ("kt_world_map_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(cache);
        std::filesystem::create_directories(cache);
        ASSERT_TRUE(server.Start());
        // Copied text goes into a member, so tests can read it without touching the system
        // clipboard. Returning true reports that the copy worked.
        map->setClipboard = [this](const std::string& text, std::string&) {
            clipboard = text;
            return true;
        };
    }
    // The order matters: held replies are released so that no fetch is left waiting on them, then
    // the window ends its fetches, then the server stops. The folder is deleted after that, when
    // no fetch can write into it.
    void TearDown() override {
        server.ReleaseStalled();
        map.reset();  // the window goes before the library shuts down
        server.Stop();
        std::filesystem::remove_all(cache);
        RmlTest::TearDown();
    }
    // Server and cache folder are set before Load, because loading already asks for the tile of
    // the current cell. The closing Update lays the document out, which CanvasPoint and the clicks
    // rely on.
    void LoadAt(const std::string& serverUrl) {
        map->SetMapServer(serverUrl, "127.0.0.1", cache);
        ASSERT_TRUE(map->Load(context));
        map->SetCurrentRegion("Home", 1000, 1000);
        map->Show();
        context->Update();
    }
    Rml::Element* Get(const std::string& id) { return map->GetDocument()->GetElementById(id); }
    // Null when the id is unknown or the element is not a form control, so a wrong id crashes at
    // the first use of the result.
    Rml::ElementFormControl* Field(const std::string& id) {
        return dynamic_cast<Rml::ElementFormControl*>(Get(id));
    }
    bool Click(const std::string& id) { return ClickElementById(context, map->GetDocument(), id); }
    // The canvas point of a region-local position in cell (gx, gy), at no pan.
    std::pair<int, int> CanvasPoint(int gx, int gy, float px, float py) {
        // Cell (1000, 1000) is centred: at 256 pixels per tile its corner is at ((800 - 256) / 2,
        // (600 - 256) / 2) = (272, 172) on the canvas. Rows further north have smaller y, and py
        // counts up from the south edge, hence both flips. Position (30, 0) in cell (1000, 1001)
        // gives (272 + 30, 172 - 256 + 256) = (302, 172).
        Rml::Element* canvas = Get("map-canvas");
        const float t = static_cast<float>(map->tilePx);
        const float left = canvas->GetAbsoluteLeft() + (gx - 1000) * t + (800 - t) * 0.5f;
        const float top = canvas->GetAbsoluteTop() + (600 - t) * 0.5f - (gy - 1000) * t;
        return {static_cast<int>(left + px / 256.0f * t),
                static_cast<int>(top + (256.0f - py) / 256.0f * t)};
    }
    void ClickCanvasAt(std::pair<int, int> p) { kt::test::ClickAt(context, p.first, p.second); }

    std::filesystem::path cache;
    HttpTestServer server;
    std::unique_ptr<WorldMapFloater> map = std::make_unique<WorldMapFloater>();
    std::string clipboard;
};

TEST_F(WorldMapFloaterTest, LayoutAsksForFortyNineCellsRowsSouthToNorthEachWestToEast) {
    // Holding back the headers keeps tiles from completing while the requests are being counted.
    // TearDown releases the held replies.
    kt::test::ScriptedReply stalled;
    stalled.stallBeforeHeaders = true;
    server.Handle("/", [stalled](const kt::test::RecordedRequest&) { return stalled; });
    map->SetMapServer(server.Url("/tiles/"), "127.0.0.1", cache);
    ASSERT_TRUE(map->Load(context));
    map->Show();
    context->Update();
    // The number of cells follows from the canvas size, so a change in the document's layout
    // should fail here first and not in the list of addresses.
    ASSERT_EQ(Get("map-canvas")->GetClientWidth(), 800.0f);
    ASSERT_EQ(Get("map-canvas")->GetClientHeight(), 600.0f);
    // Capturing starts after loading, so the list holds just what this one layout call launches.
    testing::internal::CaptureStdout();
    map->LayoutCanvas();
    const std::string out = testing::internal::GetCapturedStdout();
    const auto urls = LinesWith(out, "[WorldMap] Launching fetch thread for: ");
    // The outer loop runs over rows, so the order is part of the check: from 997-997 in the south
    // west to 1003-1003 in the north east, 48 addresses without the centre. No region is set in
    // this test, so 1000 is the window's own starting cell.
    std::vector<std::string> expected;
    for (int j = -3; j <= 3; ++j)
        for (int i = -3; i <= 3; ++i)
            if (!(i == 0 && j == 0))  // the current cell was asked for when the window loaded
                expected.push_back(server.Url("/tiles/map-1-" + std::to_string(1000 + i) + "-" +
                                              std::to_string(1000 + j) + "-objects.jpg"));
    EXPECT_EQ(urls, expected);
    // Fetch threads share the tile sets with the window, so the lock is needed to read them. The
    // 49 are the 48 launched here and the centre.
    std::lock_guard<std::mutex> lock(map->stateMutex);
    EXPECT_EQ(map->requestedTiles.size(), 49u);
}

// The cases cover a server address with and without a closing slash, which must both give a single
// slash, the largest 16-bit coordinate, and an empty address, which falls back to the given IP on
// port 8002.
TEST_F(WorldMapFloaterTest, TileUrlsAndFileNames) {
    struct Case {
        std::string server, ip;
        uint16_t x, y;
        std::string url, file;
    };
    const Case cases[] = {
        {"http://maps.example.test/", "10.0.0.1", 1000, 1001,
         "http://maps.example.test/map-1-1000-1001-objects.jpg", "map_1000_1001.jpg"},
        {"http://maps.example.test", "", 7, 65535,
         "http://maps.example.test/map-1-7-65535-objects.jpg", "map_7_65535.jpg"},
        {"", "10.0.0.1", 1000, 1000, "http://10.0.0.1:8002/map-1-1000-1000-objects.jpg",
         "map_1000_1000.jpg"},
    };
    for (const Case& c : cases) {
        // Neither function needs a loaded document, so a bare window will do.
        WorldMapFloater w;
        w.SetMapServer(c.server, c.ip, cache);
        EXPECT_EQ(w.TileUrl(c.x, c.y), c.url);
        EXPECT_EQ(w.TilePath(c.x, c.y), cache / c.file);
    }
}

// The expected sizes fit steps of 1.4, cut to whole pixels and held between 48 and 384. Going in,
// 256 becomes 358 and the next step of 501 is held at 384. Going out, 256 / 1.4 is 182, then 130,
// 92 and 65, and the next step of 46 is held at 48.
TEST_F(WorldMapFloaterTest, ZoomStepsFromTheWheelAndTheButtons) {
    LoadAt(server.Url("/"));
    const auto [cx, cy] = CanvasPoint(1000, 1000, 128, 128);
    // The wheel goes to the element under the pointer, so the pointer must be over the canvas
    // first. At the exact centre, zooming has no reason to shift the map.
    context->ProcessMouseMove(cx, cy, 0);
    std::vector<int> in, out;
    for (int i = 0; i < 3; ++i) {
        context->ProcessMouseWheel(-1.0f, 0);
        in.push_back(map->tilePx);
    }
    EXPECT_EQ(in, (std::vector<int>{358, 384, 384}));
    // The buttons start again from the default scale, apart from the limit the wheel has just
    // reached.
    map->SetTileSize(256);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(Click("btn-zoom-out"));
        out.push_back(map->tilePx);
    }
    EXPECT_EQ(out, (std::vector<int>{182, 130, 92, 65, 48, 48}));
    // Zooming changes the scale alone: the map stays where it was and the current region keeps its
    // cell.
    EXPECT_EQ(map->panX, 0.0f);
    EXPECT_EQ(map->currentX, 1000);
}

// CanvasPoint turns a cell and a local position into a pixel, and the click has to turn that pixel
// back into the same cell and position. A mistake in the row direction or at a tile border shows
// as a wrong cell.
TEST_F(WorldMapFloaterTest, ClicksPlaceTheCrosshairAndChooseTheCell) {
    LoadAt(server.Url("/"));
    struct Case {
        const char* what;
        int gx, gy;
        float px, py;
        const char* fieldX;
        const char* fieldY;
        uint16_t selX, selY;
    };
    // Whole pixels explain the 255: position 255.5 one tile to the east lies at 272 + 256 + 255.5
    // = 783.5, the click lands on 783, and that reads back as 255. The last case clicks the row
    // where two tiles meet, which must count as 0 of the northern tile and not 256 of the southern
    // one.
    const Case cases[] = {
        {"centre of the current tile", 1000, 1000, 128, 128, "128", "128", 1000, 1000},
        {"the tile north of it", 1000, 1001, 128, 128, "128", "128", 1000, 1001},
        {"the left edge of a tile", 999, 1000, 0, 64, "0", "64", 999, 1000},
        {"near the east edge, south of the centre", 1001, 999, 255.5f, 250, "255", "250", 1001,
         999},
        {"a tile's south edge belongs to it", 1000, 1001, 30, 0, "30", "0", 1000, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClickCanvasAt(CanvasPoint(c.gx, c.gy, c.px, c.py));
        EXPECT_EQ(Field("map-coord-x")->GetValue(), c.fieldX);
        EXPECT_EQ(Field("map-coord-y")->GetValue(), c.fieldY);
        std::lock_guard<std::mutex> lock(map->stateMutex);
        EXPECT_EQ(map->selected.x, c.selX);
        EXPECT_EQ(map->selected.y, c.selY);
        // Teleports are sent with the handle and not with the coordinates, so the three must
        // change together.
        EXPECT_EQ(map->selected.handle, kt::ui::MapCellHandle(c.selX, c.selY));
    }
}

TEST_F(WorldMapFloaterTest, TheClickEndingAMovingDragLeavesTheCrosshair) {
    LoadAt(server.Url("/"));
    const auto [x, y] = CanvasPoint(1000, 1000, 128, 128);
    // Sets a known crosshair and field values that the drag must leave alone.
    ClickCanvasAt({x, y});
    const float left = Get("map-crosshair")->GetAbsoluteLeft();
    context->ProcessMouseMove(x, y, 0);
    context->ProcessMouseButtonDown(0, 0);
    context->ProcessMouseMove(x + 40, y + 20, 0);
    context->ProcessMouseButtonUp(0, 0);
    context->Update();
    // The pointer went 40 right and 20 down. Horizontal pan follows the screen, but vertical pan
    // grows upwards, so 20 down is -20.
    EXPECT_EQ(map->panX, 40.0f);
    EXPECT_EQ(map->panY, -20.0f);
    EXPECT_EQ(Field("map-coord-x")->GetValue(), "128");
    EXPECT_EQ(Get("map-crosshair")->GetAbsoluteLeft(), left);
    // A small wobble is still a click.
    context->ProcessMouseButtonDown(0, 0);
    // The press happens where the drag ended, at x + 40, so this is a move of 2 pixels. It stays
    // below the drag distance: the pan keeps its 40 and the release places the crosshair at the
    // new point.
    context->ProcessMouseMove(x + 42, y + 20, 0);
    context->ProcessMouseButtonUp(0, 0);
    context->Update();
    EXPECT_EQ(map->panX, 40.0f);
    EXPECT_NE(Get("map-crosshair")->GetAbsoluteLeft(), left);
}

// Runs odd field texts through the teleport button, then checks that the link button builds a link
// the application's own parser reads back.
TEST_F(WorldMapFloaterTest, TeleportAndLinkUseTheFieldsWithSafeFallbacks) {
    LoadAt(server.Url("/"));
    std::vector<std::pair<uint64_t, glm::vec3>> teleports;
    map->onTeleport = [&](uint64_t h, const glm::vec3& p) { teleports.push_back({h, p}); };
    struct Case {
        const char *x, *y, *z;
        glm::vec3 expected;
    };
    // Each field falls back on its own: 128 for x and y, 25 for z. Leading spaces, a plus sign and
    // trailing letters are tolerated, so " 12.5abc" is 12.5, while text without a number,
    // non-finite values and 1e999, which is too large for a float, give the default.
    const Case cases[] = {
        {"", "", "", {128, 128, 25}},
        {" 12.5abc", "64", "30", {12.5f, 64, 30}},
        {"nan", "inf", "-inf", {128, 128, 25}},
        {"1e999", "x", "+7", {128, 128, 7}},
    };
    for (const Case& c : cases) {
        Field("map-coord-x")->SetValue(c.x);
        Field("map-coord-y")->SetValue(c.y);
        Field("map-coord-z")->SetValue(c.z);
        // Clearing before each click lets the size check prove that one click sends exactly one
        // teleport.
        teleports.clear();
        ASSERT_TRUE(Click("btn-map-teleport"));
        ASSERT_EQ(teleports.size(), 1u);
        EXPECT_EQ(teleports[0].first, kt::ui::MapCellHandle(1000, 1000));
        EXPECT_EQ(teleports[0].second, c.expected) << c.x << "," << c.y << "," << c.z;
    }
    EXPECT_EQ(Get("map-status")->GetInnerRML(), "Initiating teleport to Home...");

    kt::msg::MapBlockReplyMsg reply;
    reply.blocks.push_back(Block(1000, 1000, "Sandbox Island"));
    // The flag is set by hand instead of running a search, so that the reply replaces the list.
    // The link below then carries the name from this reply and no longer "Home".
    map->clearResultsOnReply = true;
    map->SetSearchResults(reply);
    // The link holds whole numbers, cut and not rounded, so 128.7 becomes 128. The space in the
    // region name has to be written as %20.
    Field("map-coord-x")->SetValue("128.7");
    Field("map-coord-y")->SetValue("64.2");
    Field("map-coord-z")->SetValue("25");
    ASSERT_TRUE(Click("btn-map-copy-link"));
    EXPECT_EQ(clipboard, "kgurl://teleport/Sandbox%20Island/128/64/25");
    EXPECT_EQ(Get("map-status")->GetInnerRML(),
              "Copied: kgurl://teleport/Sandbox%20Island/128/64/25");
    // The copied link is one the viewer's own links take back: same region, same position.
    const kt::ui::AppUrl copied = kt::ui::ParseAppUrl(clipboard);
    EXPECT_EQ(copied.kind, kt::ui::AppUrlKind::Teleport);
    EXPECT_EQ(kt::ui::TeleportRegionName(copied), "Sandbox Island");
    EXPECT_EQ(glm::vec3(copied.x, copied.y, copied.z), glm::vec3(128, 64, 25));
}

TEST_F(WorldMapFloaterTest, SearchRepliesListRegionsOnceAndSelectingPans) {
    LoadAt(server.Url("/"));
    std::vector<std::string> searches;
    map->onSearchRegion = [&](const std::string& t) { searches.push_back(t); };
    // The angle brackets show where escaping belongs: the search callback gets the text as typed,
    // while the result row must show it escaped so that it is not parsed as markup.
    Field("map-search-input")->SetValue("A<b>");
    ASSERT_TRUE(Click("map-search-btn"));
    EXPECT_EQ(searches, std::vector<std::string>{"A<b>"});
    EXPECT_EQ(Get("map-status")->GetInnerRML(), "Searching grid...");
    // Two of the four blocks must be dropped: "A2" repeats the cell of the first block, and the
    // block at (1005, 1005) has no name. For a repeated cell the first entry wins.
    kt::msg::MapBlockReplyMsg reply;
    reply.blocks.push_back(Block(1000, 1000, "A<b>"));
    reply.blocks.push_back(Block(1000, 1000, "A2"));
    reply.blocks.push_back(Block(1005, 1005, ""));
    reply.blocks.push_back(Block(1002, 1001, "East"));
    map->SetSearchResults(reply);
    context->Update();
    ASSERT_EQ(map->results.size(), 2u);
    EXPECT_EQ(Get("mapres_0")->GetInnerRML(), "A&lt;b&gt; (1000, 1000)");
    EXPECT_TRUE(Get("mapres_0")->IsClassSet("selected"));
    EXPECT_EQ(Get("map-status")->GetInnerRML(), "Found 2 region(s).");
    ASSERT_TRUE(Click("mapres_1"));
    // The chosen region lies two cells east and one north of the current one. To bring it to the
    // centre the map moves the opposite way, by -2 * 256 = -512 and -256 pixels.
    EXPECT_EQ(map->panX, -2.0f * 256);
    EXPECT_EQ(map->panY, -1.0f * 256);
    EXPECT_EQ(Get("map-region-coords")->GetInnerRML(), "Grid: (1002, 1001)");
    // A reply with no search before it appends, and the list stays bounded.
    for (int i = 0; i < 260; ++i) {
        kt::msg::MapBlockReplyMsg more;
        more.blocks.push_back(Block(2000 + i, 2000, "R"));
        map->SetSearchResults(more);
    }
    // The two results from before and 260 new cells would make 262, more than the limit.
    EXPECT_EQ(map->results.size(), kt::ui::kMaxMapResults);
    // "East" still being second shows that the limit turns away late entries and does not push out
    // old ones.
    EXPECT_EQ(map->results[1].name, "East");
}

// The window is loaded first so that the title element exists. Both the stored name and the shown
// title must carry the replacement text.
TEST_F(WorldMapFloaterTest, AnUnnamedFirstRegionIsNamedByItsCell) {
    ASSERT_TRUE(map->Load(context));
    map->SetCurrentRegion("", 1000, 1000);
    EXPECT_EQ(map->currentRegionName, "Region (1000, 1000)");
    EXPECT_EQ(Get("map-region-title")->GetInnerRML(), "Region (1000, 1000)");
}

TEST_F(WorldMapFloaterTest, DownloadedTilesAreSavedOnlyWhenTheyAreSmallImages) {
    const std::string good = Jpeg(64, 64, 0, 0, 255);
    struct Case {
        const char* what;
        int status;
        std::string body;
        bool saved;
    };
    // Each refused case breaks one rule only. The 404 carries a perfectly good image, the page
    // fails on its content, the large JPEG is valid but has too many pixels, and the padded one
    // begins like the good image but exceeds the byte limit.
    const Case cases[] = {
        {"a 200 JPEG", 200, good, true},
        {"a 404", 404, good, false},
        {"an HTML page", 200, "<html><body>maintenance</body></html>", false},
        {"a 3000 x 3000 JPEG", 200, Jpeg(3000, 3000, 0, 0, 0), false},
        // A small image padded past the body limit: the download stops at the limit.
        {"a body past 2 MiB", 200, good + std::string(kt::ui::kMaxTileBytes, '\0'), false},
    };
    // Each case gets its own cell, so a file or state left by an earlier case can't decide a later
    // one.
    uint16_t y = 1001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = "/map-1-1000-" + std::to_string(y) + "-objects.jpg";
        // The reply is scripted before the tile is requested, because the fetch may start at once.
        // The content type is image/jpeg for each case, so the header gives no hint.
        server.Reply(path, MakeReply(c.status, c.body, "image/jpeg"));
        map->SetMapServer(server.Url("/"), "", cache);
        map->RequestTile(1000, y);
        // Files and tile state are settled only when no fetch is running, so this wait must come
        // before the checks.
        ASSERT_TRUE(map->WaitTilesIdle(20000));
        const auto file = cache / ("map_1000_" + std::to_string(y) + ".jpg");
        EXPECT_EQ(std::filesystem::exists(file), c.saved);
        if (c.saved) {
            // The file must hold the bytes as they were received, not a newly encoded picture.
            EXPECT_EQ(ReadFile(file), c.body);
        }
        {
            std::lock_guard<std::mutex> lock(map->stateMutex);
            EXPECT_EQ(map->loadedTiles.count("1000_" + std::to_string(y)), c.saved ? 1u : 0u);
        }
        ++y;
    }
    // Also catches leftovers under other names, such as a partly written download.
    for (const auto& entry : std::filesystem::directory_iterator(cache))
        EXPECT_EQ(entry.path().extension(), ".jpg") << entry.path();
    // A tile already on disk is shown without a request; a broken one is fetched once more.
    WorldMapFloater second;
    // A new window starts with no tiles in memory but shares the folder, so what it shows for cell
    // (1000, 1001) must come from the file the first case saved.
    second.SetMapServer(server.Url("/"), "", cache);
    const size_t before = server.RequestCount();
    second.RequestTile(1000, 1001);
    ASSERT_TRUE(second.WaitTilesIdle(20000));
    EXPECT_EQ(server.RequestCount(), before);
    {
        std::lock_guard<std::mutex> lock(second.stateMutex);
        EXPECT_EQ(second.loadedTiles.at("1000_1001"), (cache / "map_1000_1001.jpg").string());
    }
    // The file exists but can't be read as an image, so its presence alone must not count as a
    // hit. It has to be replaced by the single download that follows.
    std::ofstream(cache / "map_1000_1009.jpg") << "not an image";
    server.Reply("/map-1-1000-1009-objects.jpg", MakeReply(200, good, "image/jpeg"));
    second.RequestTile(1000, 1009);
    ASSERT_TRUE(second.WaitTilesIdle(20000));
    EXPECT_EQ(server.RequestsTo("/map-1-1000-1009-objects.jpg").size(), 1u);
    EXPECT_EQ(ReadFile(cache / "map_1000_1009.jpg"), good);
}

// A tile is a JPEG: other formats and 16-bit images are refused by their first bytes with one
// line each, and never saved.
TEST_F(WorldMapFloaterTest, TilesOtherThanEightBitJpegsAreRefusedWithOneLineEach) {
    struct Case {
        const char* what;
        std::string body;
        std::string reason;
    };
    // The replies claim to be image/jpeg, so the refusal has to come from the bytes. The reason
    // names the format when it is recognised and says unknown otherwise.
    const Case cases[] = {
        {"a PNG tile", kt::test::PngBytes(8, 8, kt::test::SolidRgba(8, 8, 1, 2, 3)),
         "not a JPEG image (PNG)"},
        {"the 16-bit PNM", kt::test::kSixteenBitPnm, "not a JPEG image (unknown)"},
        {"a 16-bit PNG", kt::test::Png16Bytes(8, 8), "not a JPEG image (PNG)"},
    };
    uint16_t y = 1201;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string key = "1000_" + std::to_string(y);
        server.Reply("/map-1-1000-" + std::to_string(y) + "-objects.jpg",
                     MakeReply(200, c.body, "image/jpeg"));
        map->SetMapServer(server.Url("/"), "", cache);
        // Capturing lasts until the tiles are idle, so lines printed by the fetch thread are
        // included.
        testing::internal::CaptureStdout();
        map->RequestTile(1000, y);
        ASSERT_TRUE(map->WaitTilesIdle(20000));
        const std::string log = testing::internal::GetCapturedStdout();
        // Comparing the complete list, and not searching for one line, is what proves that the
        // refusal is logged once.
        EXPECT_EQ(LinesWith(log, "[WorldMap] Tile "),
                  std::vector<std::string>{key + " refused: " + c.reason})
            << log;
        EXPECT_FALSE(std::filesystem::exists(cache / ("map_" + key + ".jpg")));
        ++y;
    }
}

// Checks two rules of the download queue: at most four requests run together, and waiting cells
// are taken newest first, so the part of the map asked for last is served before older cells.
TEST_F(WorldMapFloaterTest, AStalledServerSeesFourRequestsAndTheNewestCellsComeFirst) {
    const std::string good = Jpeg(8, 8, 0, 0, 255);
    kt::test::ScriptedReply stalled = MakeReply(200, good, "image/jpeg");
    // The first requests stay open without an answer, which keeps their places in the queue
    // occupied.
    stalled.stallBeforeHeaders = true;
    const auto pathOf = [](int x) { return "/map-1-" + std::to_string(x) + "-500-objects.jpg"; };
    for (int x = 1; x <= 500; ++x) server.Reply(pathOf(x), stalled);
    map->SetMapServer(server.Url("/"), "", cache);
    for (uint16_t x = 1; x <= 500; ++x) map->RequestTile(x, 500);
    ASSERT_TRUE(server.WaitForRequests(4, 10s));
    // The first four have arrived by now. The pause gives a fifth request time to show up if the
    // limit did not hold.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.RequestCount(), 4u);
    // The scripts are replaced before the held replies are released, so the requests that follow
    // are answered at once and the queue can move on.
    for (int x = 1; x <= 500; ++x) server.Reply(pathOf(x), MakeReply(200, good, "image/jpeg"));
    server.ReleaseStalled();
    ASSERT_TRUE(server.WaitForRequests(12, 10s));
    // After the four first ones, the next requests are for the newest cells.
    const auto requests = server.Requests();
    // The first four went out as the requests were being queued, so the order is judged from the
    // fifth on. Accepting anything from 480 to 500 leaves room for parallel fetches that arrive
    // slightly out of order.
    for (size_t i = 4; i < 8; ++i) {
        const std::string& target = requests[i].target;
        // For "/map-1-497-500-objects.jpg" the first seven characters are cut off, and atoi stops
        // at the next dash, giving 497.
        const int x = std::atoi(target.substr(std::string("/map-1-").size()).c_str());
        EXPECT_GE(x, 480) << target;
    }
    map.reset();  // cancels and joins the rest
    map = std::make_unique<WorldMapFloater>();
}

}  // namespace

namespace {

// The window is destroyed in the middle of a download. The destructor must end the transfer
// without waiting for the rest, and must not leave a partial file.
TEST(WorldMapTileShutdown, DestroyingTheWindowDuringATrickledTileReturnsAndSavesNothing) {
    HttpTestServer server;
    ASSERT_TRUE(server.Start());
    const auto cache = std::filesystem::temp_directory_path() /
                       ("kt_world_map_trickle_" + std::to_string(::getpid()));
    std::filesystem::create_directories(cache);
    kt::test::ScriptedReply reply = MakeReply(200, Jpeg(64, 64, 0, 0, 255), "image/jpeg");
    // At one byte every half second, even a small JPEG of several hundred bytes takes minutes, so
    // the transfer is certain to be unfinished when the window goes.
    reply.pieceSize = 1;
    reply.pieceDelay = 500ms;
    server.Reply("/map-1-1000-1000-objects.jpg", reply);
    {
        // The inner block sets the moment of destruction: the window ends at the closing brace,
        // while the server is still sending and the folder still exists to be checked.
        WorldMapFloater map;
        map.SetMapServer(server.Url("/"), "", cache);
        map.RequestTile(1000, 1000);
        ASSERT_TRUE(server.WaitForRequests(1, 10s));
        std::this_thread::sleep_for(600ms);  // a byte or two of the body has arrived
    }
    EXPECT_FALSE(std::filesystem::exists(cache / "map_1000_1000.jpg"));
    // An empty folder also rules out a temporary file under another name.
    EXPECT_TRUE(std::filesystem::is_empty(cache));
    server.Stop();
    std::filesystem::remove_all(cache);
}

}  // namespace
