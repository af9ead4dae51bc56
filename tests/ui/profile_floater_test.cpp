// The profile window loaded from its real document, driven through the context as a person does;
// pictures come from the loopback grid's texture capability.
#include "ui/profile_floater.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "grid/asset_routes.h"
#include "grid/http_test_server.h"
#include "grid/image_writer.h"
#include "grid/j2c_writer.h"
#include "tests/ui/window_test_support.h"

namespace kt::ui {
namespace {

using namespace std::chrono_literals;
using test::AssetRoute;
using test::AssetRoutes;
using test::HttpTestServer;
using test::MakeReply;
using test::ScriptedReply;

// The group goes in the first byte and the number in the last, so Id(20) and Id(20, 0x70) are
// different ids. The default group gives ids starting 60000000, which is where the expected
// fallback name "Avatar 60000000" comes from.
Uuid Id(uint8_t n, uint8_t group = 0x60) {
    Uuid id;
    id.bytes[0] = group;
    id.bytes[15] = n;
    return id;
}

// Most tests open this avatar's profile, and the Properties helper addresses its replies to it;
// kMe is the viewer, set as the window's agentId.
const Uuid kAvatar = Id(1);
const Uuid kMe = Id(2);
const Uuid kPartner = Id(3);

// The pixels are an owned copy, so a test can compare them after the pump has returned.
struct Injected {
    std::string name;
    std::vector<uint8_t> rgba;
    int width = 0;
    int height = 0;
};

// Builds row-major RGBA in which position decides the colour, so swapped axes or channels show up.
// In a picture 16 wide, pixel (3, 2) starts at byte (2 * 16 + 3) * 4 = 140 and holds 48, 32, 5,
// 255. Red and green wrap past 15, which a 16 x 12 picture does not reach.
std::vector<uint8_t> Gradient(int w, int h) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x * 16);
            p[1] = static_cast<uint8_t>(y * 16);
            p[2] = static_cast<uint8_t>(x + y);
            p[3] = 255;
        }
    }
    return px;
}

// The encoder takes one plane per channel, so the interleaved bytes are split: sample k of plane c
// is rgba[4 * k + c]. Alpha goes along as the fourth plane.
std::string J2CBytes(int w, int h, const std::vector<uint8_t>& rgba) {
    std::vector<test::J2CComponent> planes(4);
    for (int c = 0; c < 4; ++c) {
        for (size_t i = 0; i < rgba.size(); i += 4) planes[c].samples.push_back(rgba[i + c]);
    }
    const std::vector<uint8_t> bytes =
        test::EncodeJ2C(static_cast<uint32_t>(w), static_cast<uint32_t>(h), planes);
    return std::string(bytes.begin(), bytes.end());
}

class ProfileFloaterTest : public testing::FloaterTest<ProfileFloater> {
protected:
    void SetUp() override {
        FloaterTest::SetUp();
        // The server has to be running before a test triggers a download; a failed start stops the
        // test body from running.
        ASSERT_TRUE(server.Start());
        floater.agentId = kMe;
        floater.textureCapUrl = routes.Url(AssetRoute::Texture);
        // Both callbacks just record what was asked and nothing answers them. Replies reach the
        // window when a test calls SetProperties, UpdateNames and the like, so the test controls
        // their order.
        floater.onRequestProfile = [this](const Uuid& id) { requested.push_back(id); };
        floater.requestNames = [this](const std::vector<Uuid>& ids) {
            nameRequests.push_back(ids);
        };
    }
    void TearDown() override {
        // The base fixture is torn down while the server still runs, and the server stops last.
        FloaterTest::TearDown();
        server.Stop();
    }

    // The avatar is fixed to kAvatar, so the window takes such a reply only while that profile is
    // open. A default first-life id leaves that slot without a picture.
    msg::AvatarPropertiesReplyMsg Properties(const Uuid& image, const Uuid& flImage = Uuid(),
                                             uint32_t flags = 0) {
        msg::AvatarPropertiesReplyMsg m;
        m.agentId = kMe;
        m.avatarId = kAvatar;
        m.imageId = image;
        m.firstLifeImageId = flImage;
        m.flags = flags;
        return m;
    }
    // Pumps until `count` pictures were injected (true) or 30 s pass.
    bool PumpUntil(size_t count) {
        // The steady clock keeps the limit at 30 seconds even if the system time is changed.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (injected.size() < count && std::chrono::steady_clock::now() < deadline) {
            floater.PumpPictures(Injector());
            // The sleep is skipped once enough pictures have arrived, so success returns without
            // delay. The count includes what was injected earlier, so a test that wants fresh
            // pictures clears the list first.
            if (injected.size() < count) std::this_thread::sleep_for(10ms);
        }
        // One pump can deliver two pictures and overshoot the count, hence the test for at least
        // that many.
        return injected.size() >= count;
    }
    // The callback receives a bare pointer to w * h * 4 bytes and copies them during the call, so
    // nothing relies on that buffer afterwards.
    std::function<void(const std::string&, const uint8_t*, int, int)> Injector() {
        return [this](const std::string& name, const uint8_t* rgba, int w, int h) {
            injected.push_back(
                {name, std::vector<uint8_t>(rgba, rgba + static_cast<size_t>(w) * h * 4), w, h});
        };
    }
    std::string Src(const std::string& id) {
        Rml::Element* e = doc->GetElementById(id);
        // "<missing>" keeps an element that does not exist apart from one without a src, which
        // gives an empty string.
        return e ? e->GetAttribute<std::string>("src", "") : "<missing>";
    }

    HttpTestServer server;
    // Built from the server, so it has to stay declared after it: members are initialised in
    // declaration order.
    AssetRoutes routes{server};
    std::vector<Uuid> requested;
    // One entry per call, holding the whole list of ids asked for in that call.
    std::vector<std::vector<Uuid>> nameRequests;
    std::vector<Injected> injected;
};

// Each picture format reaches the injector with its exact pixels, under the avatar's texture name
// with a fresh version suffix.
TEST_F(ProfileFloaterTest, PngJpegAndJ2CPicturesReachTheInjectorExactly) {
    const std::vector<uint8_t> pixels = Gradient(16, 12);
    const std::string jpeg = test::JpegBytes(16, 12, pixels);
    std::vector<uint8_t> jpegPixels;
    {
        int w = 0, h = 0, n = 0;
        // JPEG is lossy, so the gradient cannot be the expected result. The same bytes are decoded
        // here instead, and the last argument asks for four channels, giving 16 * 12 * 4 = 768
        // bytes.
        stbi_uc* decoded = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(jpeg.data()),
                                                 static_cast<int>(jpeg.size()), &w, &h, &n, 4);
        ASSERT_NE(decoded, nullptr);
        // The pixels are copied out before stb's buffer is freed on the next line.
        jpegPixels.assign(decoded, decoded + 16 * 12 * 4);
        stbi_image_free(decoded);
    }
    struct Case {
        const char* what;
        std::string body;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"png", test::PngBytes(16, 12, pixels), pixels},
        {"jpeg", jpeg, jpegPixels},
        {"lossless j2c", J2CBytes(16, 12, pixels), pixels},
    };
    floater.Open(kAvatar, "Ann Lee");
    uint8_t n = 10;
    for (const Case& c : cases) {
        // The counter is raised first, so the three rows use numbers 11, 12 and 13, and each
        // picture has its own id on the server.
        const Uuid image = Id(++n, 0x70);
        // The asset is registered before SetProperties, because that call starts the download.
        routes.SetAsset(AssetRoute::Texture, image, c.body);
        // With the list cleared, index 0 is this row's picture and not an earlier one.
        injected.clear();
        floater.SetProperties(Properties(image));
        ASSERT_TRUE(PumpUntil(1)) << c.what;
        ASSERT_EQ(injected.size(), 1u);
        // The injected name carries no version and is the same in all three rows; only the src
        // below has the suffix, going from ?v=1 to ?v=3, so the src changes with each new picture.
        EXPECT_EQ(injected[0].name, "profile_sl_" + kAvatar.ToString()) << c.what;
        EXPECT_EQ(injected[0].width, 16) << c.what;
        EXPECT_EQ(injected[0].height, 12) << c.what;
        EXPECT_TRUE(injected[0].rgba == c.expected) << c.what;
        EXPECT_EQ(Src("profile-avatar-img"), "inject://profile_sl_" + kAvatar.ToString() +
                                                 "?v=" + std::to_string(floater.pictureVersion))
            << c.what;
        // The list grows from row to row, so the request of the current row is the last one.
        const auto requests = routes.RouteRequests(AssetRoute::Texture);
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().target,
                  "/cap/texture?texture_id=" + image.ToString() + "&format=png");
        EXPECT_EQ(requests.back().Header("Accept"), "image/png, image/jpeg, image/x-j2c");
    }
    // Three pumps each delivered a picture, and each raised the version by one.
    EXPECT_EQ(floater.pictureVersion, 3u);
    // Populate leaves a versioned source alone.
    floater.Populate();
    EXPECT_EQ(Src("profile-avatar-img"), "inject://profile_sl_" + kAvatar.ToString() + "?v=3");
}

TEST_F(ProfileFloaterTest, BothPicturesInOnePumpShareTheSuffix) {
    routes.SetAsset(AssetRoute::Texture, Id(20, 0x70),
                    test::PngBytes(2, 2, test::SolidRgba(2, 2, 255, 0, 0)));
    routes.SetAsset(AssetRoute::Texture, Id(21, 0x70),
                    test::PngBytes(2, 2, test::SolidRgba(2, 2, 0, 0, 255)));
    floater.Open(kAvatar, "Ann Lee");
    // Starting from 2, one pump that injects both pictures must leave both at ?v=3. Raising the
    // version per picture would give 3 and 4.
    floater.pictureVersion = 2;
    floater.SetProperties(Properties(Id(20, 0x70), Id(21, 0x70)));
    // Both downloads must have finished before the single pump below; otherwise it might find just
    // one picture ready.
    ASSERT_TRUE(floater.WaitPicturesIdle(30000));
    floater.PumpPictures(Injector());
    ASSERT_EQ(injected.size(), 2u);
    EXPECT_EQ(Src("profile-avatar-img"), "inject://profile_sl_" + kAvatar.ToString() + "?v=3");
    EXPECT_EQ(Src("profile-fl-img"), "inject://profile_fl_" + kAvatar.ToString() + "?v=3");
    // Opening another avatar clears both pictures.
    floater.Open(Id(9), "");
    // The new avatar has had no properties reply yet, so neither slot has a picture to name.
    EXPECT_EQ(Src("profile-avatar-img"), "");
    EXPECT_EQ(Src("profile-fl-img"), "");
}

// A 404 page is refused by its signature and fails with the decoder's line; the capability URL
// shows only its origin.
TEST_F(ProfileFloaterTest, UndecodableBodiesAndFailedFetchesAreLoggedWithTheOriginOnly) {
    // This body is 35 characters long, which is the byte count expected in the log line below.
    routes.SetReply(AssetRoute::Texture, Id(30, 0x70),
                    MakeReply(404, "<html><body>Not found</body></html>", "text/html"));
    // The URL already ends in a question mark; the request target checked further down must still
    // contain just one.
    floater.textureCapUrl = routes.Url(AssetRoute::Texture) + "?";
    floater.Open(kAvatar, "Ann Lee");
    ::testing::internal::CaptureStdout();
    floater.SetProperties(Properties(Id(30, 0x70)));
    // Waiting for idle before the capture ends makes sure the log line of the download falls
    // inside it.
    ASSERT_TRUE(floater.WaitPicturesIdle(30000));
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[ProfileFloater] decode failed for profile_sl_" + kAvatar.ToString() +
                       " (stb_image rejected it and DecodeJ2C said: not a PNG, JPEG or JPEG-2000 "
                       "image, 35 bytes)\n"),
              std::string::npos)
        << log;
    // The query of the picture URL must not appear in the log.
    EXPECT_EQ(log.find("texture_id"), std::string::npos) << log;
    // One request in total, so the failed decode is not tried again.
    ASSERT_EQ(routes.RouteRequests(AssetRoute::Texture).size(), 1u);
    EXPECT_EQ(routes.RouteRequests(AssetRoute::Texture)[0].target,
              "/cap/texture?texture_id=" + Id(30, 0x70).ToString() + "&format=png");
    floater.PumpPictures(Injector());
    EXPECT_TRUE(injected.empty());
    // The src names the picture but has no ?v= suffix, because a version is added when a picture
    // is injected and none was.
    EXPECT_EQ(Src("profile-avatar-img"), "inject://profile_sl_" + kAvatar.ToString());

    // This server is started to obtain a real local port and then stopped, so the fetch fails at
    // the connection instead of getting a reply. The URL has to be read between the two calls.
    HttpTestServer gone;
    ASSERT_TRUE(gone.Start());
    floater.textureCapUrl = gone.Url("/cap/secret");
    gone.Stop();
    ::testing::internal::CaptureStdout();
    floater.SetProperties(Properties(Id(31, 0x70)));
    ASSERT_TRUE(floater.WaitPicturesIdle(60000));
    log = ::testing::internal::GetCapturedStdout();
    const std::string head = "[ProfileFloater] Picture fetch failed for inject:profile_sl_" +
                             kAvatar.ToString() +
                             " url=http://127.0.0.1:" + std::to_string(gone.Port()) + " err=";
    // rfind with position 0 matches only at the very start, so the log must begin with this head.
    // The error text after "err=" is left open, as its wording comes from the network layer.
    EXPECT_EQ(log.rfind(head, 0), 0u) << log;
    // "secret" is the path of the capability URL; scheme, host and port may be logged, the path
    // may not.
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

// A 16-bit picture of either kind is refused before any decoder reads it: one decode line each,
// and nothing reaches the renderer.
TEST_F(ProfileFloaterTest, SixteenBitPicturesAreRefusedWithOneLineEach) {
    const std::string png16 = test::Png16Bytes(4, 4);
    // The fixture is a real 16-bit picture, as another reader sees it.
    int w = 0, h = 0, channels = 0;
    // The 16-bit loader is used here because the ordinary one would reduce the samples to 8 bits
    // and hide their depth.
    stbi_us* wide = stbi_load_16_from_memory(reinterpret_cast<const stbi_uc*>(png16.data()),
                                             static_cast<int>(png16.size()), &w, &h, &channels, 3);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[0], 0x8000);
    stbi_image_free(wide);
    // The PNM goes to the profile slot and the PNG to the first-life slot, so the picture names in
    // the log tell which refusal belongs to which file.
    routes.SetReply(AssetRoute::Texture, Id(40, 0x70), MakeReply(200, test::kSixteenBitPnm));
    routes.SetReply(AssetRoute::Texture, Id(41, 0x70), MakeReply(200, png16));
    floater.textureCapUrl = routes.Url(AssetRoute::Texture);
    floater.Open(kAvatar, "Ann Lee");
    ::testing::internal::CaptureStdout();
    floater.SetProperties(Properties(Id(40, 0x70), Id(41, 0x70)));
    ASSERT_TRUE(floater.WaitPicturesIdle(30000));
    const std::string log = ::testing::internal::GetCapturedStdout();
    const std::string head = "[ProfileFloater] decode failed for ";
    size_t lines = 0;
    // Searching on from pos + 1 steps past the match just found; starting again at pos would find
    // it forever.
    for (size_t pos = log.find(head); pos != std::string::npos; pos = log.find(head, pos + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << log;
    // The two messages are searched for separately because the slots download independently and
    // may log in either order. The PNM fails as an unknown format, while the PNG is recognised and
    // refused for its bit depth.
    EXPECT_NE(log.find(head + "profile_sl_" + kAvatar.ToString() +
                       " (stb_image rejected it and DecodeJ2C said: not a PNG, JPEG or "
                       "JPEG-2000 image, 19 bytes)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(head + "profile_fl_" + kAvatar.ToString() +
                       " (stb_image rejected it and DecodeJ2C said: 16-bit or unknown PNG bit "
                       "depth 16, " +
                       std::to_string(png16.size()) + " bytes)\n"),
              std::string::npos)
        << log;
    floater.PumpPictures(Injector());
    EXPECT_TRUE(injected.empty());
}

// Sizes are refused from the header: nothing near the declared picture is ever allocated.
TEST(ProfilePictureDecode, OversizedPicturesAreRefusedFromTheirHeaders) {
    // Each row gives a body and the exact error text, so a body refused for the wrong reason fails
    // as well. The decoder is called directly, without a window or a server.
    struct Case {
        const char* what;
        std::string body;
        const char* error;
    };
    // Starts from a valid single-component 16 x 16 image, so the declared width changed below is
    // the one thing wrong with it.
    std::vector<test::J2CComponent> plane(1);
    plane[0].samples.assign(16 * 16, 7);
    std::vector<uint8_t> j2c = test::EncodeJ2C(16, 16, plane);
    // Declare 4096 x 16 in the codestream's size marker (Xsiz at byte 8).
    j2c[8] = 0;
    j2c[9] = 0;
    j2c[10] = 0x10;
    j2c[11] = 0;
    // A PNG with a chunk declaring about a gigabyte after its header.
    std::string longChunk = test::PngBytes(2, 2, test::SolidRgba(2, 2, 1, 2, 3)).substr(0, 33);
    // The 33 bytes kept above are the 8-byte PNG signature and the 25-byte header chunk. What is
    // added is a chunk length of 0x44ae4260, the type IDAT and two data bytes, so the chunk claims
    // far more than the file holds.
    longChunk += std::string("\x44\xae\x42\x60IDAT\x78\x9c", 10);
    // The 2049 x 1 row lies one pixel over the limit, and the 2048 x 1 picture after the loop sits
    // exactly on it. The last body is 9 * 1048576 = 9437184 bytes, above the 8388608 allowed, and
    // its error shows that size is checked before format.
    const Case cases[] = {
        {"png chunk past the end", longChunk, "PNG chunk runs past the end of the file"},
        {"20000 x 20000 png", test::PngDeclaring(20000, 20000),
         "image of 20000 x 20000 is larger than 2048 x 2048"},
        {"2049 x 1 png", test::PngDeclaring(2049, 1),
         "image of 2049 x 1 is larger than 2048 x 2048"},
        {"16-bit pnm", test::kSixteenBitPnm, "not a PNG, JPEG or JPEG-2000 image"},
        {"16-bit png", test::Png16Bytes(4, 4), "16-bit or unknown PNG bit depth 16"},
        {"4096-wide j2c", std::string(j2c.begin(), j2c.end()), "image too large"},
        {"empty", "", "empty body"},
        {"9 MiB", std::string(9u << 20, 'x'), "body larger than 8388608 bytes"},
    };
    for (const Case& c : cases) {
        // Result and error are new for each row, so nothing left from an earlier one can satisfy
        // the checks.
        PictureResult out;
        std::string error;
        const std::span<const uint8_t> body(reinterpret_cast<const uint8_t*>(c.body.data()),
                                            c.body.size());
        EXPECT_FALSE(DecodeProfilePicture(body, out, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        // A refused picture must leave no pixels behind that a caller could mistake for a result.
        EXPECT_TRUE(out.rgba.empty()) << c.what;
    }
    PictureResult ok;
    std::string error;
    const std::string edge = test::PngBytes(2048, 1, test::SolidRgba(2048, 1, 1, 2, 3));
    EXPECT_TRUE(DecodeProfilePicture({reinterpret_cast<const uint8_t*>(edge.data()), edge.size()},
                                     ok, error))
        << error;
    EXPECT_EQ(ok.width, 2048);
}

// Fifty properties replies against a stalled server: one download per picture slot at a time,
// the newest waiting; the window destroyed while a body trickles returns at once.
TEST_F(ProfileFloaterTest, StalledServerSeesOneDownloadPerSlotAndTheNewestWins) {
    ScriptedReply stalled = MakeReply(200, test::PngBytes(1, 1, test::SolidRgba(1, 1, 9, 9, 9)));
    // The server takes the request but holds back its headers, so the download stays open until
    // ReleaseStalled is called.
    stalled.stallBeforeHeaders = true;
    routes.SetRouteReply(AssetRoute::Texture, stalled);
    // Numbers 100 to 149 fit in a byte. Group 0x71 is used for the profile slot and 0x72 for the
    // first-life slot, so the requests of the two can be counted apart.
    for (uint8_t i = 0; i < 50; ++i)
        routes.SetReply(AssetRoute::Texture, Id(100 + i, 0x71), stalled);
    for (uint8_t i = 0; i < 50; ++i)
        routes.SetReply(AssetRoute::Texture, Id(100 + i, 0x72), stalled);
    floater.Open(kAvatar, "Ann Lee");
    // The first reply starts number 100 in each slot. Each later one replaces whatever is waiting
    // there, so after the loop just number 149 is left to follow.
    for (uint8_t i = 0; i < 50; ++i)
        floater.SetProperties(Properties(Id(100 + i, 0x71), Id(100 + i, 0x72)));
    ASSERT_TRUE(server.WaitForRequests(2, 30s));
    // False is the wanted answer: no third request may arrive within a second while both slots are
    // busy.
    EXPECT_FALSE(server.WaitForRequests(3, 1s));
    // The two waiting pictures get replies that do not stall. This has to happen before the
    // release, because finishing the first downloads lets these start.
    routes.SetReply(AssetRoute::Texture, Id(149, 0x71),
                    MakeReply(200, test::PngBytes(1, 1, test::SolidRgba(1, 1, 1, 1, 1))));
    routes.SetReply(AssetRoute::Texture, Id(149, 0x72),
                    MakeReply(200, test::PngBytes(1, 1, test::SolidRgba(1, 1, 2, 2, 2))));
    server.ReleaseStalled();
    // Four pictures are expected: two slots, each delivering its stalled first picture and then
    // its newest.
    ASSERT_TRUE(PumpUntil(4));
    ASSERT_TRUE(floater.WaitPicturesIdle(30000));
    // The first request of each slot, then only the newest.
    EXPECT_EQ(routes.RouteRequestCount(AssetRoute::Texture), 4u);
    EXPECT_EQ(routes.RequestCount(AssetRoute::Texture, Id(100, 0x71)), 1u);
    EXPECT_EQ(routes.RequestCount(AssetRoute::Texture, Id(149, 0x71)), 1u);
    // Number 120 stands for the replies in the middle, which were replaced while waiting and so
    // never reached the server.
    EXPECT_EQ(routes.RequestCount(AssetRoute::Texture, Id(120, 0x71)), 0u);
    EXPECT_EQ(routes.RequestCount(AssetRoute::Texture, Id(149, 0x72)), 1u);

    // A trickling body, then the window goes.
    ScriptedReply trickle = MakeReply(200, test::PngBytes(8, 8, test::SolidRgba(8, 8, 5, 5, 5)));
    // At one byte every 500 ms, the PNG signature, header and end chunk alone, 45 bytes, need over
    // 22 seconds. A destructor that waited for the whole body would miss the 5-second limit below
    // by far.
    trickle.pieceSize = 1;
    trickle.pieceDelay = 500ms;
    routes.SetReply(AssetRoute::Texture, Id(200, 0x71), trickle);
    // Taken before the new reply is set, so the wait below ends on this download and not on one of
    // the earlier four.
    const size_t before = server.RequestCount();
    floater.SetProperties(Properties(Id(200, 0x71)));
    ASSERT_TRUE(server.WaitForRequests(before + 1, 30s));
    std::this_thread::sleep_for(1200ms);  // a few bytes are in
    const auto started = std::chrono::steady_clock::now();
    // This destroys the window, so floater must not be used after it.
    owned.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(ProfileFloaterTest, PopulateFillsEveryField) {
    // setUp feeds replies to a freshly opened window, and texts lists pairs of element id and
    // expected text; fields that are not listed are not checked.
    struct Case {
        const char* what;
        std::function<void(ProfileFloater&)> setUp;
        std::vector<std::pair<std::string, std::string>> texts;
    };
    const Case cases[] = {
        {"before any reply",
         [](ProfileFloater&) {},
         {{"profile-title-text", "Avatar 60000000"},
          {"profile-name", "Avatar 60000000"},
          {"profile-key-val", kAvatar.ToString()},
          {"profile-born-val", "--"},
          {"profile-status-val", "--"},
          {"profile-account-val", "--"},
          {"profile-web-val", "--"},
          {"profile-want-to-text", "--"},
          {"profile-skills-text", "--"},
          {"profile-languages-text", "--"},
          {"profile-partner-val", "No partner"},
          {"profile-about-text", "No description provided."},
          {"profile-fl-about-text", "No 1st Life description."},
          {"profile-groups-count", "0"},
          {"profile-groups-list", "No public groups"}}},
        {"flags 0x0C, texts with markup",
         [](ProfileFloater& f) {
             msg::AvatarPropertiesReplyMsg m;
             m.avatarId = kAvatar;
             // 0x0C has bits 0x08 and 0x04 set, and the row expects both Online and Payment Info
             // on File from them.
             m.flags = 0x0C;
             m.bornOn = "1/2/2003";
             // The markup has to come back as literal text, so the window must escape it before
             // placing it in the document; otherwise the tags would vanish into formatting.
             m.aboutText = "<b>bold</b> & more";
             m.profileUrl = "http://example.test/\"x\"";
             // No name for the partner has arrived, so the field shows the placeholder
             // "Partnered".
             m.partnerId = kPartner;
             f.SetProperties(m);
         },
         {{"profile-status-val", "Online"},
          {"profile-account-val", "Payment Info on File"},
          {"profile-born-val", "1/2/2003"},
          {"profile-about-text", "<b>bold</b> & more"},
          {"profile-web-val", "http://example.test/\"x\""},
          {"profile-partner-val", "Partnered"}}},
        {"flags 0x02",
         [](ProfileFloater& f) {
             msg::AvatarPropertiesReplyMsg m;
             m.avatarId = kAvatar;
             m.flags = 0x02;
             f.SetProperties(m);
         },
         {{"profile-status-val", "Offline"}, {"profile-account-val", "Identified"}}},
        {"flags 0",
         [](ProfileFloater& f) {
             // Flags stay at zero here, yet the status becomes Offline and not "--": the dashes
             // mean that no reply has come at all.
             msg::AvatarPropertiesReplyMsg m;
             m.avatarId = kAvatar;
             f.SetProperties(m);
         },
         {{"profile-status-val", "Offline"}, {"profile-account-val", "Resident"}}},
        {"a reply for another avatar is ignored",
         [](ProfileFloater& f) {
             msg::AvatarPropertiesReplyMsg m;
             // This id is not the open profile. Had the reply been accepted, the status would no
             // longer be "--".
             m.avatarId = Id(77);
             m.flags = 0x08;
             f.SetProperties(m);
         },
         {{"profile-status-val", "--"}}},
        {"names: Ann Resident and the partner",
         [](ProfileFloater& f) {
             msg::AvatarPropertiesReplyMsg m;
             m.avatarId = kAvatar;
             m.partnerId = kPartner;
             // The properties go in before the names, so the window already knows whose name
             // belongs in the partner field.
             f.SetProperties(m);
             msg::UUIDNameReplyMsg names;
             // An empty last name gives "Bo" without a trailing space, while "Resident" is shown
             // like any other last name.
             names.names = {{kAvatar, "Ann", "Resident"}, {kPartner, "Bo", ""}};
             f.UpdateNames(names);
         },
         {{"profile-name", "Ann Resident"}, {"profile-partner-val", "Bo"}}},
        {"interests and groups",
         [](ProfileFloater& f) {
             // The skills text is left empty on purpose of the row, which expects "--" there and
             // the given texts in the other two fields.
             msg::AvatarInterestsReplyMsg i;
             i.avatarId = kAvatar;
             i.wantToText = "Build";
             i.languagesText = "en";
             f.SetInterests(i);
             msg::AvatarGroupsReplyMsg g;
             g.avatarId = kAvatar;
             // The second group has no title, so nothing follows "Sailors" in the expected text.
             // That literal is split before "Builders" because B is a hex digit and would be read
             // as part of the \x80 escape; S is not one, so "Sailors" can follow directly.
             g.groups = {{0, true, "Chief", Id(40), "Builders <1>", Id(41)},
                         {0, false, "", Id(42), "Sailors", Id(43)}};
             f.SetGroups(g);
         },
         {{"profile-want-to-text", "Build"},
          {"profile-skills-text", "--"},
          {"profile-languages-text", "en"},
          {"profile-groups-count", "2"},
          {"profile-groups-list",
           "\xEF\x83\x80"
           "Builders <1>Chief\xEF\x83\x80Sailors"}}},
    };
    for (const Case& c : cases) {
        // Opening the same avatar again must clear what the previous row filled in. The row with
        // the ignored reply depends on it: it expects "--" although earlier rows had set a status.
        floater.Open(kAvatar, "");
        c.setUp(floater);
        for (const auto& [id, text] : c.texts)
            EXPECT_EQ(testing::TextOf(doc, id), text) << c.what << ": " << id;
    }
    floater.Open(kAvatar, "");
    msg::AvatarPropertiesReplyMsg m;
    m.avatarId = kAvatar;
    m.partnerId = kPartner;
    floater.SetProperties(m);
    // A partner id without a known name makes the window ask for that name, in a request of its
    // own.
    EXPECT_EQ(nameRequests.back(), std::vector<Uuid>{kPartner});
    // Checked as markup and not as text, because the link target sits in an attribute. It carries
    // the partner's id, so it works before the name is known.
    EXPECT_EQ(doc->GetElementById("profile-partner-val")->GetInnerRML(),
              "<span class=\"profile-link\" data-kgurl=\"kgurl://agent/" + kPartner.ToString() +
                  "/about\">Partnered</span>");
}

TEST_F(ProfileFloaterTest, ButtonsTabsAndTheOwnProfile) {
    std::vector<std::string> calls;
    // The callbacks are set before Open, whose effects on the title and the friend button are
    // checked right after it.
    floater.onOpenIm = [&](const Uuid& id, const std::string& name) {
        calls.push_back("im " + id.ToString() + " " + name);
    };
    floater.onOfferTeleport = [&](const Uuid& id) { calls.push_back("tp " + id.ToString()); };
    floater.onAddFriend = [&](const Uuid& id) { calls.push_back("friend " + id.ToString()); };
    floater.isFriend = [](const Uuid& id) { return id == kAvatar; };
    // The prefix makes resolved names recognisable: the title must show "Shown Ann Lee", while the
    // IM callback below must still get the plain "Ann Lee".
    floater.resolveDisplayName = [](const Uuid&, const std::string& fallback) {
        return "Shown " + fallback;
    };
    floater.Open(kAvatar, "Ann Lee");
    // One Open asks once for the profile and once for the name, both for the avatar being opened.
    EXPECT_EQ(requested, std::vector<Uuid>{kAvatar});
    ASSERT_EQ(nameRequests.size(), 1u);
    EXPECT_EQ(nameRequests[0], std::vector<Uuid>{kAvatar});
    EXPECT_EQ(testing::TextOf(doc, "profile-title-text"), "Shown Ann Lee");
    // The class follows from isFriend, which is true for this avatar alone.
    EXPECT_TRUE(testing::HasClass(doc, "btn-profile-friend", "btn-friend-active"));
    ClickAt(doc->GetElementById("btn-profile-im"));
    ClickAt(doc->GetElementById("btn-profile-tp"));
    ClickAt(doc->GetElementById("btn-profile-friend"));
    EXPECT_EQ(calls, (std::vector<std::string>{"im " + kAvatar.ToString() + " Ann Lee",
                                               "tp " + kAvatar.ToString(),
                                               "friend " + kAvatar.ToString()}));
    ClickAt(doc->GetElementById("tab-groups"));
    EXPECT_EQ(floater.currentTab, "groups");
    for (const char* name : {"sl", "fl", "interests", "groups"}) {
        const bool chosen = std::string(name) == "groups";
        EXPECT_EQ(testing::HasClass(doc, std::string("tab-") + name, "active"), chosen) << name;
        EXPECT_EQ(testing::HasClass(doc, std::string("panel-") + name, "hidden"), !chosen) << name;
    }
    // An unknown tab name is not replaced by a default: it hides all four panels.
    floater.SelectTab("nothing");
    for (const char* name : {"sl", "fl", "interests", "groups"})
        EXPECT_TRUE(testing::HasClass(doc, std::string("panel-") + name, "hidden")) << name;

    // The viewer's own profile hides the buttons; a click that reaches one does nothing.
    floater.Open(kMe, "Me Myself");
    // Opening a profile goes back to the first tab, even though the last one chosen does not
    // exist.
    EXPECT_EQ(floater.currentTab, "sl");
    calls.clear();
    // The event is sent straight to the element, since a hidden button cannot be hit with the
    // pointer. That tests the handler's own refusal and not just the hiding.
    doc->GetElementById("btn-profile-im")->DispatchEvent("click", {});
    EXPECT_TRUE(calls.empty());
    Rml::Element* im = doc->GetElementById("btn-profile-im");
    // Styles are resolved during Update, so the visibility read below needs it first.
    context->Update();
    EXPECT_FALSE(im->IsVisible());

    // A capability URL ending in "?" gets no second one; an empty one starts no download.
    floater.textureCapUrl = "http://127.0.0.1:1/cap?";
    EXPECT_EQ(floater.PictureUrl(Id(5)),
              "http://127.0.0.1:1/cap?texture_id=" + Id(5).ToString() + "&format=png");
    // A trailing slash is kept and the question mark is added after it, giving cap/?texture_id=.
    floater.textureCapUrl = "http://127.0.0.1:1/cap/";
    EXPECT_EQ(floater.PictureUrl(Id(5)),
              "http://127.0.0.1:1/cap/?texture_id=" + Id(5).ToString() + "&format=png");
    floater.textureCapUrl.clear();
    msg::AvatarPropertiesReplyMsg m;
    m.avatarId = kMe;
    m.imageId = Id(5);
    floater.SetProperties(m);
    // Without a capability URL the picture id in the reply is passed over, and the slot does not
    // even take a picture name.
    EXPECT_TRUE(floater.avatarPictureName.empty());
    EXPECT_EQ(server.RequestCount(), 0u);
}

// The texts a person wrote keep their line breaks: three lines stand taller than the same words
// on one line, in the About text and in the 1st Life text alike.
TEST_F(ProfileFloaterTest, AboutTextsKeepTheirLineBreaks) {
    floater.Open(kAvatar, "Ann Lee");
    // Fills both texts, shows the tab and returns the height of the element. The tab is chosen
    // before Update so that the panel is showing when layout runs. A missing element gives -1,
    // which the check for more than zero turns into a failure.
    auto heightOf = [&](const char* tab, const char* id, const std::string& text) {
        msg::AvatarPropertiesReplyMsg m;
        m.avatarId = kAvatar;
        m.aboutText = m.firstLifeAboutText = text;
        floater.SetProperties(m);
        floater.SelectTab(tab);
        context->Update();
        Rml::Element* e = doc->GetElementById(id);
        return e ? e->GetClientHeight() : -1.0f;
    };
    for (const auto& [tab, id] :
         {std::pair{"sl", "profile-about-text"}, std::pair{"fl", "profile-fl-about-text"}}) {
        const float oneLine = heightOf(tab, id, "one two three");
        // Measured second, so the text with line breaks is still in the document for the last
        // check of the loop.
        const float threeLines = heightOf(tab, id, "one\ntwo\nthree");
        ASSERT_GT(oneLine, 0.0f) << id;
        // Three lines should stand about three times as tall as one. Asking for more than twice
        // leaves room for padding while still failing if the breaks collapse into spaces.
        EXPECT_GT(threeLines, oneLine * 2.0f) << id;
        EXPECT_EQ(testing::TextOf(doc, id), "one\ntwo\nthree") << id;
    }
}

}  // namespace
}  // namespace kt::ui
