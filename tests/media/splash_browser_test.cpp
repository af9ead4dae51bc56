/*
 * Exercises the splash page's browser wrapper by playing the engine's part, since no real engine
 * runs here. Create is always refused, yet the wrapper still hands out its client, and the tests
 * call that client's paint, load and lifetime callbacks directly. Effects are read back from the
 * frame callback, the view size, the captured log and the calls a recording host receives.
 */
#include "media/splash_browser.h"

#include <gtest/gtest.h>

#include <memory>

#include "media/web.h"
#include "tests/media/recording_host.h"

namespace kt::media {
namespace {

TEST(WebLayerTest, NoEngineIsStartedInThisBuild) {
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(web::Initialize(0, nullptr, nullptr));
    // An arbitrary starting value, which shows that a refused subprocess call leaves the exit code
    // alone.
    int code = 7;
    EXPECT_FALSE(web::ExecuteSubprocess(0, nullptr, &code));
    EXPECT_EQ(code, 7);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Web] CEF disabled for testing.\n");
    // Both calls must simply return when Initialize has failed, so that a main loop needs no
    // special case for a missing engine.
    web::PumpMessages();
    web::Shutdown();
}

TEST(SplashBrowserTest, CreationWithoutAnEngineIsRefusedAndLogged) {
    SplashBrowser splash;
    int painted = 0;
    ::testing::internal::CaptureStdout();
    // The odd size checks the lower bound: 0 and -5 both become 1. The URL must be logged as
    // given, with its percent escape intact.
    EXPECT_FALSE(splash.Create(nullptr, "http://127.0.0.1:9000/splash.php?os=x%20y", 0, -5,
                               [&](const uint8_t*, int, int) { ++painted; }));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[SplashBrowser] CreateBrowser(http://127.0.0.1:9000/splash.php?os=x%20y) "
              "accepted=0\n");
    EXPECT_FALSE(splash.HasBrowser());
    EXPECT_EQ(splash.Width(), 1);
    EXPECT_EQ(splash.Height(), 1);
    // Width and height are limited separately, so -3 by 9 becomes 1 by 9.
    const struct {
        int w, h, expectW, expectH;
    } sizes[] = {{0, 0, 1, 1}, {1280, 580, 1280, 580}, {-3, 9, 1, 9}};
    for (const auto& s : sizes) {
        splash.Resize(s.w, s.h);
        EXPECT_EQ(splash.Width(), s.expectW);
        EXPECT_EQ(splash.Height(), s.expectH);
    }
    EXPECT_EQ(painted, 0);
}

TEST(SplashBrowserTest, FramesBecomeOpaqueRgbaAndOnlyThreeAreLogged) {
    SplashBrowser splash;
    std::vector<uint8_t> last;
    int calls = 0;
    ::testing::internal::CaptureStdout();
    splash.Create(nullptr, "u", 2, 1, [&](const uint8_t* rgba, int w, int h) {
        // Copies the frame, w * h * 4 bytes, so the test does not rely on the pointer after the
        // callback returns.
        last.assign(rgba, rgba + w * h * 4);
        ++calls;
    });
    web::BrowserClient* client = splash.Client();
    ASSERT_NE(client, nullptr);
    // Two pixels in blue, green, red, alpha order. The first, 10 20 30 0, must come out as 30 20
    // 10 255: red and blue swap, and alpha is forced to 255 whatever it was.
    const uint8_t bgra[] = {10, 20, 30, 0, 1, 2, 3, 128};
    for (int i = 0; i < 5; ++i) client->OnPaint(bgra, 2, 1, false);
    client->OnPaint(bgra, 0, 1, false);
    client->OnPaint(bgra, 2, 1, true);  // pop-ups are not the page
    const std::string log = ::testing::internal::GetCapturedStdout();
    // Seven paints were sent; the one of zero width and the pop-up are dropped. The fourth and
    // fifth frames are delivered although they are no longer logged.
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(last, (std::vector<uint8_t>{30, 20, 10, 255, 3, 2, 1, 255}));
    EXPECT_EQ(log,
              "[SplashBrowser] CreateBrowser(u) accepted=0\n"
              "[SplashBrowser] OnPaint #1 2x1\n[SplashBrowser] OnPaint #2 2x1\n"
              "[SplashBrowser] OnPaint #3 2x1\n");
    // After Close no frame reaches the callback.
    splash.Close();
    client->OnPaint(bgra, 2, 1, false);
    EXPECT_EQ(calls, 5);
}

TEST(SplashBrowserTest, HandedBrowserIsResizedLoggedAndClosed) {
    SplashBrowser splash;
    ::testing::internal::CaptureStdout();
    splash.Create(nullptr, "http://u:pw@127.0.0.1:9/splash", 640, 480, [](auto, int, int) {});
    // The test keeps its own reference, so the recorded calls can still be read after the wrapper
    // has let the host go.
    auto host = std::make_shared<testing::RecordingHost>(splash.Client(), 3);
    splash.Client()->OnAfterCreated(host);
    EXPECT_TRUE(splash.HasBrowser());
    splash.Client()->OnLoadingStateChange(true);
    splash.Client()->OnLoadError(false, -2, "sub", "http://x/frame");
    splash.Client()->OnLoadError(true, -105, "NAME_NOT_RESOLVED", "http://x/");
    splash.Resize(0, 300);
    EXPECT_EQ(splash.Client()->ViewWidth(), 1);
    EXPECT_EQ(splash.Client()->ViewHeight(), 300);
    // The host calls OnBeforeClose from inside its Close, so the wrapper is re-entered here and
    // must cope with losing the browser midway.
    splash.Close();
    EXPECT_FALSE(splash.HasBrowser());
    // One resize and one close, nothing else: taking over the browser must not send it a call by
    // itself.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"resized", "close"}));
    // The user part of the URL is cut from the log, and of the two load errors only the one
    // flagged true is written.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[SplashBrowser] CreateBrowser(http://127.0.0.1:9/splash) accepted=0\n"
              "[SplashBrowser] OnAfterCreated, browser id=3\n"
              "[SplashBrowser] OnLoadingStateChange isLoading=1\n"
              "[SplashBrowser] OnLoadError code=-105 text=NAME_NOT_RESOLVED url=http://x/\n");
}

}  // namespace
}  // namespace kt::media
