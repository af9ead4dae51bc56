// The inventory, profile and world map windows drawn by the real interface back end on a real
// device under the virtual X server, each from its real document and the shared theme, with
// their content fetched from a loopback server, and checked by screen pixels.
// KT_UI_SCREENSHOT_DIR keeps a PNG of each for a person to look at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "grid/asset_routes.h"
#include "grid/http_test_server.h"
#include "grid/image_writer.h"
#include "tests/support/inventory_routes.h"
#include "tests/ui/ui_device.h"
#include "ui/inventory_floater.h"
#include "ui/profile_floater.h"
#include "ui/world_map_floater.h"

namespace kt::ui {
namespace {

using namespace std::chrono_literals;
using testing::Near;
using testing::Rgb;

// Ids from the same group and number are equal, so a test can rebuild an id instead of keeping it.
// Items take group 0x43 while folders keep the default 0x42, so the two ranges stay apart even if
// a number repeats.
Uuid IdOf(uint8_t n, uint8_t group = 0x42) {
    Uuid id;
    id.bytes[0] = group;
    id.bytes[15] = n;
    return id;
}

// Each test creates just one of the three windows and the other pointers stay null, which the
// resets in TearDown accept. The windows are members rather than test locals so that TearDown
// decides when they die, even after a failed ASSERT has left the test body early.
class WindowsScreen : public testing::UiDevice {
protected:
    void SetUp() override {
        UiDevice::SetUp();
        // A fatal failure here makes gtest skip the test body but still run TearDown.
        ASSERT_TRUE(server.Start());
    }
    void TearDown() override {
        // Windows go before the interface shuts down.
        inventory.reset();
        profile.reset();
        map.reset();
        // The server outlives the windows that fetch from it.
        server.Stop();
        UiDevice::TearDown();
    }
    // Drops the fraction, so 12.9 becomes 12. The value must not be negative, since converting a
    // float of -1 or below to an unsigned type is undefined.
    static uint32_t Px(float v) { return static_cast<uint32_t>(v); }
    // Text for failure messages, in decimal: {0x2a, 0x3d, 0x57} reads "42,61,87".
    std::string Hex(const Rgb& c) {
        return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
    }

    test::HttpTestServer server;
    std::unique_ptr<InventoryFloater> inventory;
    std::unique_ptr<ProfileFloater> profile;
    std::unique_ptr<WorldMapFloater> map;
};

TEST_F(WindowsScreen, InventorySelectedRowIsHighlighted) {
    ASSERT_TRUE(ready);
    test::InventoryRoutes routes(server);
    const Uuid root = IdOf(1);
    routes.SetFolder(root, IdOf(9),
                     {{IdOf(2), root, "Objects", 6, 1}, {IdOf(3), root, "Trash", 14, 1}},
                     {{IdOf(10, 0x43), root, IdOf(20), "Blue box", 6, 6},
                      {IdOf(11, 0x43), root, IdOf(21), "Welcome note", 7, 7},
                      {IdOf(12, 0x43), root, IdOf(22), "Sunset photo", 0, 0}});
    inventory = std::make_unique<InventoryFloater>();
    ASSERT_TRUE(inventory->Load(ui.GetContext()));
    // The folder list is empty, so the rows looked up below have to come from the served reply.
    inventory->LoadSkeleton(root, {});
    inventory->SetFetchCapability(routes.Url(), IdOf(9));
    // The fetch has to finish before PollRefresh and the interface update, because the row must
    // exist and be laid out before its position is read.
    ASSERT_TRUE(inventory->WaitFetchesIdle(30000));
    inventory->Show();
    inventory->PollRefresh();
    ui.Update();
    // Select the middle item with the pointer, as a person would, then move the pointer away.
    Rml::ElementDocument* doc = inventory->GetDocument();
    Rml::Element* row = doc->GetElementById("itm_" + IdOf(11, 0x43).ToString());
    ASSERT_NE(row, nullptr);
    // The move comes before the button events because the click goes to whatever element is under
    // the pointer. The offsets of 40 and 5 pixels land inside the row.
    ui.ProcessMouseMove(static_cast<int>(row->GetAbsoluteLeft() + 40),
                        static_cast<int>(row->GetAbsoluteTop() + 5), 0);
    ui.ProcessMouseButtonDown(0, 0);
    ui.ProcessMouseButtonUp(0, 0);
    // With the pointer gone, a hover colour cannot be mistaken for the selection colour.
    ui.ProcessMouseMove(5, 5, 0);
    ui.Update();
    ASSERT_EQ(inventory->selectedItemId, IdOf(11, 0x43));
    // Looked up again by id, so nothing here depends on the earlier row pointer surviving the
    // click.
    Rml::Element* selected = doc->GetElementById("itm_" + IdOf(11, 0x43).ToString());
    Rml::Element* plain = doc->GetElementById("itm_" + IdOf(10, 0x43).ToString());
    ASSERT_TRUE(selected && plain);
    ASSERT_TRUE(selected->IsClassSet("selected"));
    // A point at the row's right end: background, away from the label.
    const uint32_t x = Px(selected->GetAbsoluteLeft() + selected->GetOffsetWidth() - 6);
    const Rgb seen = FrameAndWait(x, Px(selected->GetAbsoluteTop() + 3), {0x2a, 0x3d, 0x57}, 3);
    EXPECT_TRUE(Near(seen, {0x2a, 0x3d, 0x57}, 3)) << Hex(seen);
    // Same x and same offset from the row's top as the selected sample, so the row is the only
    // difference. The tolerance of 6 is wider than the 3 used for the match, which makes this
    // negative check the stricter one.
    const Rgb other = At(x, Px(plain->GetAbsoluteTop() + 3));
    EXPECT_FALSE(Near(other, {0x2a, 0x3d, 0x57}, 6)) << Hex(other);
    SaveScreenshot("inventory");
}

TEST_F(WindowsScreen, ProfileServedRedPictureFillsTheAvatarImage) {
    ASSERT_TRUE(ready);
    test::AssetRoutes routes(server);
    const Uuid image = IdOf(30);
    routes.SetAsset(test::AssetRoute::Texture, image,
                    test::PngBytes(64, 64, test::SolidRgba(64, 64, 255, 0, 0)));
    profile = std::make_unique<ProfileFloater>();
    // Differs from the id opened below, so the window shows somebody else's profile.
    profile->agentId = IdOf(2);
    profile->textureCapUrl = routes.Url(test::AssetRoute::Texture);
    ASSERT_TRUE(profile->Load(ui.GetContext()));
    profile->Open(IdOf(1), "Ann Lee");
    msg::AvatarPropertiesReplyMsg properties;
    // The same id that was passed to Open, and imageId below is the one the server has a picture
    // for.
    properties.avatarId = IdOf(1);
    properties.imageId = image;
    properties.flags = 0x08;
    properties.aboutText = "Builder of small red things.";
    properties.bornOn = "3/14/2009";
    profile->SetProperties(properties);
    ASSERT_TRUE(profile->WaitPicturesIdle(30000));
    // The pixels are four bytes each. The cast comes first so the whole product is computed as
    // size_t: 64 x 64 x 4 gives 16384 bytes.
    profile->PumpPictures([this](const std::string& name, const uint8_t* rgba, int w, int h) {
        ui.GetRenderInterface().InjectTexture(
            name, std::span<const uint8_t>(rgba, static_cast<size_t>(w) * h * 4), w, h);
    });
    ui.Update();
    Rml::Element* img = profile->GetDocument()->GetElementById("profile-avatar-img");
    ASSERT_NE(img, nullptr);
    // The empty default turns a missing src attribute into an ordinary mismatch.
    EXPECT_EQ(img->GetAttribute<std::string>("src", ""),
              "inject://profile_sl_" + IdOf(1).ToString() + "?v=1");
    const float left = img->GetAbsoluteLeft(), top = img->GetAbsoluteTop();
    const float w = img->GetOffsetWidth(), h = img->GetOffsetHeight();
    // The minimum size keeps the corner samples inside the element and well apart: at a width of
    // 100 they fall at left + 6 and left + 93, with the last pixel at left + 99.
    ASSERT_GE(w, 100.0f);
    ASSERT_GE(h, 100.0f);
    const Rgb centre = FrameAndWait(Px(left + w / 2), Px(top + h / 2), {255, 0, 0}, 2);
    EXPECT_TRUE(Near(centre, {255, 0, 0}, 2)) << Hex(centre);
    // The picture fills the element: red near each corner (inside the rounded edge).
    for (const auto& [cx, cy] :
         {std::pair{left + 6, top + 6}, std::pair{left + w - 7, top + 6},
          std::pair{left + 6, top + h - 7}, std::pair{left + w - 7, top + h - 7}}) {
        EXPECT_TRUE(Near(At(Px(cx), Px(cy)), {255, 0, 0}, 2)) << Hex(At(Px(cx), Px(cy)));
    }
    // And no further: the panel shows just outside it.
    EXPECT_FALSE(Near(At(Px(left + w + 3), Px(top + h / 2)), {255, 0, 0}, 60));
    SaveScreenshot("profile");
}

TEST_F(WindowsScreen, WorldMapBlueCentreTileAndTheAvatarMarker) {
    ASSERT_TRUE(ready);
    // The process id keeps runs going on at the same time out of each other's cache.
    const std::filesystem::path cache =
        std::filesystem::temp_directory_path() / ("kt_map_screen_" + std::to_string(::getpid()));
    // A tile left from an earlier run would satisfy the file check below without any download, so
    // the test starts with an empty directory.
    std::filesystem::remove_all(cache);
    std::filesystem::create_directories(cache);
    // The 1000-1000 in the path matches the grid position given to SetCurrentRegion.
    server.Reply(
        "/map-1-1000-1000-objects.jpg",
        test::MakeReply(200, test::JpegBytes(256, 256, test::SolidRgba(256, 256, 0, 0, 255)),
                        "image/jpeg"));
    map = std::make_unique<WorldMapFloater>();
    map->SetMapServer(server.Url("/"), "", cache);
    ASSERT_TRUE(map->Load(ui.GetContext()));
    map->SetCurrentRegion("Sandbox Island", 1000, 1000);
    map->Show();
    ui.Update();
    map->Update();
    // The wait stands between two map updates, so the second one runs with the tile already in the
    // cache.
    ASSERT_TRUE(map->WaitTilesIdle(60000));
    ASSERT_TRUE(std::filesystem::exists(cache / "map_1000_1000.jpg"));
    map->Update();
    map->UpdateAvatarMarker(200.0f, 60.0f, 22.0f);
    ui.Update();
    Rml::ElementDocument* doc = map->GetDocument();
    Rml::Element* canvas = doc->GetElementById("map-canvas");
    Rml::Element* marker = doc->GetElementById("map-avatar-marker");
    ASSERT_TRUE(canvas && marker);
    const float cl = canvas->GetAbsoluteLeft(), ct = canvas->GetAbsoluteTop();
    const float cw = canvas->GetClientWidth(), ch = canvas->GetClientHeight();
    // The tile is centred on the canvas, so the canvas centre is also the tile's. The marker is 72
    // pixels right and 68 down from there, clear of this sample. The tolerance is 12 because JPEG
    // does not keep colours exactly.
    const Rgb centre = FrameAndWait(Px(cl + cw / 2), Px(ct + ch / 2), {0, 0, 255}, 12);
    EXPECT_TRUE(Near(centre, {0, 0, 255}, 12)) << Hex(centre);
    // The tile covers its cell only: a cell away the canvas shows its own colour.
    EXPECT_FALSE(Near(At(Px(cl + cw / 2 + 200), Px(ct + ch / 2)), {0, 0, 255}, 40));
    // The marker sits at the avatar's place in the centre cell: 200/256 across, 60/256 up.
    const float mx = cl + (cw - 256) / 2 + 200.0f;
    // Region y grows upwards and screen y downwards, hence 256 - 60 = 196 pixels below the cell's
    // top. On a canvas 600 high the cell starts at 172 and the marker belongs at 368.
    const float my = ct + (ch - 256) / 2 + (256.0f - 60.0f);
    // Half the marker's own size is added because its centre, not its top left corner, marks the
    // place. The 1.5 pixels leave room for rounding.
    EXPECT_NEAR(marker->GetAbsoluteLeft() + marker->GetOffsetWidth() / 2, mx, 1.5f);
    EXPECT_NEAR(marker->GetAbsoluteTop() + marker->GetOffsetHeight() / 2, my, 1.5f);
    const Rgb dot = At(Px(mx), Px(my));
    EXPECT_TRUE(Near(dot, {0xfa, 0xcc, 0x15}, 6)) << Hex(dot);
    SaveScreenshot("world_map");
    // The window is destroyed before its cache directory is deleted. The reset in TearDown then
    // finds a null pointer and does nothing.
    map.reset();
    std::filesystem::remove_all(cache);
}

}  // namespace
}  // namespace kt::ui
