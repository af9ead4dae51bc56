// Prim media surfaces on the device: which faces get a surface, when they are opened again or
// closed, the texture sets they hold, and where the media bar goes.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/prim_media.h"
#include "media/media_browser.h"
#include "media/media_surface.h"
#include "rml/core.h"
#include "rml/element_document.h"
#include "tests/app/scene_device.h"
#include "tests/rml/rml_fixture.h"

namespace kt::app {
namespace {

// Puts media entries straight into the map that scene assembly reads, so no fetch is needed, and
// drives opening, closing and drawing through AssembleScene.
class PrimMedia : public testing::SceneDevice {
protected:
    void SetUp() override {
        testing::SceneDevice::SetUp();
        // A return from the base SetUp does not leave this one, so it has to check for itself
        // whether the device is there.
        if (!ready) return;
        state.objectMediaUrl = "http://127.0.0.1:1/cap/objectmedia";
        // The scene borrows pointers to members of this fixture, so edits to `objectMedia` or
        // `click` take effect at the next assembly.
        scene.objectMedia = &objectMedia;
        scene.lastMoapClick = &click;
    }
    void TearDown() override {
        if (rmlStarted) {
            // Runs only if LoadHud got as far as starting RmlUi. The interfaces are members of
            // this fixture and are detached after Shutdown, which may still call them.
            Rml::Shutdown();
            Rml::SetSystemInterface(nullptr);
            Rml::SetRenderInterface(nullptr);
        }
        testing::SceneDevice::TearDown();
    }

    // A prim at `position` whose face 0 shows `url` at the given size.
    SceneObject& MediaPrim(uint32_t localId, const glm::vec3& position, const std::string& url,
                           int32_t width = 640, int32_t height = 480) {
        SceneObject& o = Put(localId, position);
        // The mark in the texture entry and the entry filed under the full id name the same face,
        // 0.
        o.textureEntry.Edit().media[0] = 1;
        MediaEntry entry;
        entry.face = 0;
        entry.currentUrl = url;
        entry.widthPixels = width;
        entry.heightPixels = height;
        objectMedia[o.fullId] = {entry};
        return o;
    }
    // Reads the local id back from the last byte of the object's full id, so it suits test prims
    // with local ids below 256. Several faces of one object collapse to one id.
    std::set<uint32_t> OpenLocalIds() const {
        std::set<uint32_t> ids;
        for (const auto& [key, record] : persist.primMedia->surfaces) {
            ids.insert(key.first.bytes[15]);
        }
        return ids;
    }
    // Clears the draw lists straight away, so repeated assemblies do not add up. A test that
    // inspects the lists calls AssembleScene itself.
    void Assemble() {
        AssembleScene(scene, lists);
        lists.Clear();
    }
    // A heads-up document with the media bar, as the viewer's has it.
    void LoadHud() {
        // RmlUi needs both interfaces in place before Initialise.
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(&recorder);
        ASSERT_TRUE(Rml::Initialise());
        // Set at once, so that TearDown shuts RmlUi down even if a later assertion here leaves
        // early.
        rmlStarted = true;
        context = Rml::CreateContext("main", {1280, 720});
        ASSERT_NE(context, nullptr);
        state.hudDocument = context->LoadDocumentFromMemory(
            "<rml><head></head><body><div id='media-bar'><span id='media-url'></span></div>"
            "</body></rml>",
            "tests/app/hud.rml");
        ASSERT_NE(state.hudDocument, nullptr);
    }
    Rml::Element* Bar() { return state.hudDocument->GetElementById("media-bar"); }

    std::map<Uuid, std::vector<MediaEntry>> objectMedia;
    MoapClick click;
    rml_test::QuietSystemInterface system;
    rml_test::RecordingRenderInterface recorder;
    bool rmlStarted = false;
    Rml::Context* context = nullptr;
};

// Prim 1 stands at (-5, 6) and each next one 2 further in x and y, so from (0, 0) the distances
// grow from about 7.8 for prim 1 to 12.0 for prim 4, 14.3 for prim 5 and 16.8 for prim 6. The
// first four win.
TEST_F(PrimMedia, FourNearestFacesKeepASurface) {
    for (uint32_t i = 0; i < 6; ++i) {
        MediaPrim(1 + i, {-5.0f + 2.0f * i, 6.0f + 2.0f * i, 2},
                  "http://127.0.0.1/" + std::to_string(i));
    }
    // The device may already hold texture sets, so the test compares against this count and not
    // against zero.
    const uint32_t setsBefore = set.skinned.liveTextureSets;
    ::testing::internal::CaptureStdout();
    Assemble();
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(OpenLocalIds(), (std::set<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(set.skinned.liveTextureSets, setsBefore + 4);
    EXPECT_NE(log.find("[Moap] opened surface localId=1 face 0 http://127.0.0.1/0\n"),
              std::string::npos)
        << log;

    // Walking towards the fifth closes the farthest of the four.
    state.camera.position = {3, 12, 2};
    Assemble();
    EXPECT_EQ(OpenLocalIds().count(5), 1u);
    EXPECT_EQ(OpenLocalIds().count(1), 0u);
    // One texture set per open surface: a closed surface that kept its set would make the two
    // sides differ.
    EXPECT_EQ(set.skinned.liveTextureSets, setsBefore + persist.primMedia->surfaces.size());
    state.camera.position = {0, 0, 2};

    // Media off closes every surface and frees its set; on again reopens the nearest.
    state.mediaEnabled = false;
    Assemble();
    EXPECT_TRUE(persist.primMedia->surfaces.empty());
    EXPECT_EQ(set.skinned.liveTextureSets, setsBefore);
    state.mediaEnabled = true;
    Assemble();
    EXPECT_EQ(persist.primMedia->surfaces.size(), 4u);
}

TEST_F(PrimMedia, UrlChangeReopensInTheSameFrameAndMissingSizeIs1024By768) {
    SceneObject& o = MediaPrim(1, {0, 8, 2}, "http://127.0.0.1/first", 0, 0);
    Assemble();
    ASSERT_EQ(persist.primMedia->surfaces.size(), 1u);
    // Valid until the URL changes: the reopening below may replace the surface, so the record is
    // looked up afresh afterwards.
    const media::MediaSurface& first = *persist.primMedia->surfaces.begin()->second.surface;
    EXPECT_EQ(first.Width(), 1024);
    EXPECT_EQ(first.Height(), 768);

    objectMedia[o.fullId][0].currentUrl = "http://127.0.0.1/second";
    Assemble();
    ASSERT_EQ(persist.primMedia->surfaces.size(), 1u);
    const auto& record = persist.primMedia->surfaces.begin()->second;
    EXPECT_EQ(record.url, "http://127.0.0.1/second");
    EXPECT_TRUE(record.surface->IsOpen());
    EXPECT_EQ(record.surface->GetUrl(), "http://127.0.0.1/second");
}

// The second assembly is where a retry would happen. The failure is remembered in `failedOpens`,
// and switching media off clears that memory, so the face may be tried again later.
TEST_F(PrimMedia, FailedOpenIsNotRetriedUntilMediaIsSwitchedOffAndOn) {
    MediaPrim(1, {0, 8, 2}, "ftp://127.0.0.1/refused");  // the surface opens web URLs only
    Assemble();
    Assemble();
    EXPECT_TRUE(persist.primMedia->surfaces.empty());
    EXPECT_EQ(persist.primMedia->failedOpens.size(), 1u);
    state.mediaEnabled = false;
    Assemble();
    EXPECT_TRUE(persist.primMedia->failedOpens.empty());
}

TEST_F(PrimMedia, MediaBarPlacementAndUrlAsText) {
    LoadHud();
    SceneObject& o = MediaPrim(1, {0, 8, 2}, "http://127.0.0.1/<b>x</b>");
    // The bar follows the last clicked face, so the click has to name the object and face that
    // show the media.
    click.objectId = o.fullId;
    click.localId = 1;
    click.face = 0;
    // A point far up and to the left lands on the top-left corner.
    click.hitPoint = {-40, 8, 40};
    Assemble();
    ASSERT_NE(Bar(), nullptr);
    EXPECT_TRUE(Bar()->IsClassSet("visible"));
    // Computed values are brought up to date by Update, so the position cannot be read before it.
    context->Update();
    // The projected point falls outside the window and is clamped to a margin of 4 px from the
    // left and top edges.
    EXPECT_EQ(Bar()->GetComputedValues().left, (Rml::Length{Rml::Length::Px, 4.0f}));
    EXPECT_EQ(Bar()->GetComputedValues().top, (Rml::Length{Rml::Length::Px, 4.0f}));
    Rml::Element* url = state.hudDocument->GetElementById("media-url");
    // As text, the tags come back literally in a single child node; parsed as markup, `<b>` would
    // be an element of its own.
    EXPECT_EQ(url->GetInnerText(), "http://127.0.0.1/<b>x</b>");
    EXPECT_EQ(url->GetNumChildren(), 1) << "the URL became markup";

    // Behind the camera the bar hides.
    click.hitPoint = {0, -8, 2};
    Assemble();
    EXPECT_FALSE(Bar()->IsClassSet("visible"));
}

TEST_F(PrimMedia, PaintedSurfaceTextureReplacesTheFace) {
    int64_t now = 1'000'000'000;
    // Replaces the surface factory so that the surface reads its time from `now`, which the test
    // moves by hand.
    persist.primMedia->makeSurface = [&now] {
        return std::make_unique<media::MediaSurface>([&now] { return now; });
    };
    MediaPrim(1, {0, 8, 2}, "http://127.0.0.1/page", 4, 2);
    Assemble();
    ASSERT_EQ(persist.primMedia->surfaces.size(), 1u);
    const auto& record = persist.primMedia->surfaces.begin()->second;
    ASSERT_NE(record.surface->Browser(), nullptr);
    // True if a mesh item draws with the surface's own texture set, which is how the media image
    // takes the place of the face's normal texture.
    auto usesSurface = [&] {
        return std::any_of(
            lists.meshItems.begin(), lists.meshItems.end(),
            [&](const render::MeshDrawItem& item) { return item.textureSet == record.textureSet; });
    };
    // Called directly because Assemble() would clear the lists before they could be searched.
    AssembleScene(scene, lists);
    EXPECT_FALSE(usesSurface()) << "no frame yet";
    lists.Clear();
    // One 4 by 2 frame at four bytes per pixel, 32 bytes, matching the size the prim asked for.
    const std::vector<uint8_t> bgra(4 * 2 * 4, 0x80);
    record.surface->Browser()->OnPaint(bgra.data(), 4, 2, false);
    now += 100'000'000;
    Assemble();  // uploads the frame
    // The assembly before this one uploads the painted frame; the lists built here are the ones
    // searched for it.
    AssembleScene(scene, lists);
    EXPECT_TRUE(record.surface->HasFrame());
    EXPECT_TRUE(usesSurface());
    lists.Clear();
}

}  // namespace
}  // namespace kt::app
