/*
 * Drives a MediaSurface on a real GPU device while the test plays the browser engine. Frames are
 * handed to the surface's browser through OnPaint, Update copies the newest one into the texture,
 * and the texture is read back to compare pixels. In the other direction, mouse and navigation
 * calls on the surface must arrive at a recording host, which the test hands over through
 * OnAfterCreated. Each test opens the surface first and closes it before reading the log, so the
 * texture's release and the logged lines can be checked too.
 */
#include "media/media_surface.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/media_browser.h"
#include "tests/media/recording_host.h"
#include "tests/support/gpu_fixture.h"

namespace kt::media {
namespace {

using MediaSurfaceDevice = render::testing::GpuTest;

// A w x h BGRA frame whose pixels all have the given B, G, R and a transparent alpha.
std::vector<uint8_t> Frame(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    // Alpha is 0 here while the expected pixels have 255, so an upload that copied alpha unchanged
    // would fail the comparison.
    std::vector<uint8_t> out;
    for (int i = 0; i < w * h; ++i) out.insert(out.end(), {b, g, r, 0});
    return out;
}

// `n` RGBA pixels of R, G, B with alpha 255.
std::vector<uint8_t> Opaque(int n, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), {r, g, b, 255});
    return out;
}

// The search moves on by one character after a match, so overlapping matches count as well: "aa"
// is found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(MediaSurfaceDevice, NewestFrameIsUploadedAtMostEvery66Milliseconds) {
    ASSERT_TRUE(ready);
    // The surface reads this variable through the lambda below, in nanoseconds, so time stands
    // still until the test adds to it.
    int64_t now = 5'000'000'000;
    MediaSurface surface([&] { return now; });
    const std::string url = "http://127.0.0.1:1/page.html";
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(surface.Open(ctx, url, "text/html", 4, 2));
    EXPECT_TRUE(surface.IsOpen());
    EXPECT_FALSE(surface.HasFrame());
    EXPECT_EQ(surface.GetUrl(), url);
    EXPECT_EQ(surface.GetTexture().width, 4u);
    EXPECT_EQ(surface.GetTexture().height, 2u);
    // The allocator's statistics list allocations by name, which shows that the texture exists now
    // and, after Close, that it is gone.
    EXPECT_NE(ctx.allocator->BuildStatsString().find("\"Name\": \"MediaSurface\""),
              std::string::npos);
    // Nothing painted yet: nothing to upload.
    EXPECT_FALSE(surface.Update(ctx));

    MediaBrowser* browser = surface.Browser();
    ASSERT_NE(browser, nullptr);
    const auto first = Frame(4, 2, 1, 2, 3);
    browser->OnPaint(first.data(), 4, 2, false);
    // The first frame goes up at once: the clock has not moved since Open, so the 66 ms limit
    // counts from an upload and not from opening.
    ASSERT_TRUE(surface.Update(ctx));
    EXPECT_TRUE(surface.HasFrame());
    // Blue, green, red 1, 2, 3 must come back as red, green, blue 3, 2, 1 with alpha 255, for 4 *
    // 2 = 8 pixels.
    EXPECT_EQ(ReadLevel(surface.GetTexture(), 0, 4, 2), Opaque(8, 3, 2, 1));

    // Two frames before the next update: only the second is uploaded, and not before 66 ms.
    const auto second = Frame(4, 2, 10, 20, 30);
    const auto third = Frame(4, 2, 40, 50, 60);
    browser->OnPaint(second.data(), 4, 2, false);
    browser->OnPaint(third.data(), 4, 2, false);
    // One nanosecond short of the limit. Adding 1 more makes exactly 66,000,000 ns since the first
    // upload, which is already enough.
    now += 65'999'999;
    EXPECT_FALSE(surface.Update(ctx));
    now += 1;
    ASSERT_TRUE(surface.Update(ctx));
    const std::vector<uint8_t> expected = Opaque(8, 60, 50, 40);
    EXPECT_EQ(ReadLevel(surface.GetTexture(), 0, 4, 2), expected);
    EXPECT_FALSE(surface.Update(ctx));  // nothing pending any more

    // A frame of another size (a browser that resized itself) is dropped, and the texture keeps
    // what it had.
    const auto odd = Frame(3, 2, 90, 90, 90);
    browser->OnPaint(odd.data(), 3, 2, false);
    // A full second passes, so the refusal below comes from the frame's size and not from the time
    // limit.
    now += 1'000'000'000;
    EXPECT_FALSE(surface.Update(ctx));
    EXPECT_FALSE(surface.Update(ctx));
    EXPECT_EQ(ReadLevel(surface.GetTexture(), 0, 4, 2), expected);

    // Pop-ups never reach the surface.
    browser->OnPaint(first.data(), 4, 2, true);
    // The pop-up frame has the right size and the last upload is over a second old, so only its
    // being a pop-up keeps it out.
    EXPECT_FALSE(surface.Update(ctx));

    surface.Close(ctx);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(surface.IsOpen());
    EXPECT_FALSE(surface.HasFrame());
    EXPECT_TRUE(surface.GetUrl().empty());
    EXPECT_EQ(ctx.allocator->BuildStatsString().find("MediaSurface"), std::string::npos);
    EXPECT_EQ(Count(log, "[MediaSurface] opened 4x2 " + url + "\n"), 1u) << log;
    // Two frames were uploaded, but only the first one is reported.
    EXPECT_EQ(Count(log, "[MediaSurface] first frame uploaded\n"), 1u) << log;
    // OnPaint was called five times, one of them for a pop-up, yet just three lines are logged.
    EXPECT_EQ(Count(log, "[MediaBrowser] OnPaint #"), 3u) << log;
    EXPECT_NE(log.find("[MediaBrowser] CreateBrowser(" + url + ") accepted=0\n"), std::string::npos)
        << log;
}

TEST_F(MediaSurfaceDevice, OpenRefusesBadSizesOtherUrlsAndASecondOpen) {
    ASSERT_TRUE(ready);
    MediaSurface surface;
    // A side may be 1 to 2048 pixels, so 0 and 2049 are tried for width and height in turn. The
    // last three have a good size and fail on the address: two on the scheme, one for lack of a
    // host.
    const struct {
        std::string url;
        int32_t w, h;
    } refused[] = {
        {"http://127.0.0.1:1/a", 0, 2},
        {"http://127.0.0.1:1/a", 4, 0},
        {"http://127.0.0.1:1/a", 2049, 2},
        {"http://127.0.0.1:1/a", 2, 2049},
        {"javascript:x", 4, 2},
        {"file:///etc/passwd", 4, 2},
        {"http://", 4, 2},
    };
    ::testing::internal::CaptureStdout();
    for (const auto& c : refused) {
        EXPECT_FALSE(surface.Open(ctx, c.url, "text/html", c.w, c.h)) << c.url << " " << c.w;
        EXPECT_FALSE(surface.IsOpen());
        EXPECT_EQ(surface.Browser(), nullptr);
    }
    // A refused Open must leave no texture behind.
    EXPECT_EQ(ctx.allocator->BuildStatsString().find("MediaSurface"), std::string::npos);
    // The largest size is accepted; a second Open while open (no browser ever arrives in this
    // build) is refused and keeps the first.
    ASSERT_TRUE(surface.Open(ctx, "HTTPS://127.0.0.1:1/b", "video/mp4", 2048, 1));
    // This address and size would be accepted on a closed surface, so only the open state can
    // refuse them.
    EXPECT_FALSE(surface.Open(ctx, "http://127.0.0.1:1/c", "text/html", 4, 2));
    EXPECT_EQ(surface.GetUrl(), "HTTPS://127.0.0.1:1/b");
    EXPECT_EQ(surface.GetTexture().width, 2048u);
    surface.Close(ctx);
    surface.Close(ctx);  // closing twice is harmless
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[MediaSurface] refused URL javascript:x\n"), std::string::npos) << log;
    // The video type makes the browser load a generated page, but the log shows the address that
    // was asked for, with a [wrapped] mark.
    EXPECT_NE(log.find("[MediaBrowser] CreateBrowser(HTTPS://127.0.0.1:1/b [wrapped]) accepted=0"),
              std::string::npos)
        << log;
    EXPECT_EQ(Count(log, "[MediaSurface] opened"), 1u) << log;
}

TEST_F(MediaSurfaceDevice, MouseNavigationAndCloseReachTheBrowserHost) {
    ASSERT_TRUE(ready);
    MediaSurface surface;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(surface.Open(ctx, "http://127.0.0.1:1/p", "text/html", 100, 50));
    // Before the engine hands over a browser, controls do nothing (and do not crash).
    surface.SendMouseEvent(1, 0.5f, 0.5f, 0);
    surface.GoBack();
    // The test keeps a shared pointer to the host, so the recorded calls can still be read after
    // the surface is closed.
    auto host = std::make_shared<testing::RecordingHost>(surface.Browser());
    surface.Browser()->OnAfterCreated(host);

    // Here u runs from left to right and v from bottom to top, while the browser counts y from the
    // top. On 100 x 50, u 0.25 gives x 25, and v 0.9, a tenth below the top, gives y 5. Values
    // outside 0 to 1 are held at the edges, so 5.0 gives 99. A press is preceded by a move to the
    // same place, and the unknown kind 9 sends nothing.
    const struct {
        int kind;
        float u, v;
        int delta;
        std::vector<std::string> calls;
    } cases[] = {
        {0, 1.0f, 0.0f, 0, {"move 99,49"}},
        {0, 0.0f, 1.0f, 0, {"move 0,0"}},
        {1, 0.5f, 0.5f, 0, {"move 50,25", "press 50,25"}},
        {2, 0.25f, 0.9f, 0, {"release 25,5"}},
        {3, 0.999f, 0.001f, -120, {"wheel 99,49 -120"}},
        {0, -3.0f, 7.0f, 0, {"move 0,0"}},
        {0, 5.0f, -2.0f, 0, {"move 99,49"}},
        {9, 0.5f, 0.5f, 0, {}},
    };
    for (const auto& c : cases) {
        host->calls.clear();
        surface.SendMouseEvent(c.kind, c.u, c.v, c.delta);
        EXPECT_EQ(host->calls, c.calls) << c.kind << " " << c.u << "," << c.v;
    }

    host->calls.clear();
    // Both addresses must be refused without a trace: the current one stays, and the list of calls
    // below has no "load" for them.
    surface.Navigate("");
    surface.Navigate("javascript:alert(1)");
    EXPECT_EQ(surface.GetUrl(), "http://127.0.0.1:1/p");
    surface.Navigate("https://127.0.0.1:1/next");
    // The new address is reported as soon as Navigate returns, with no load event from the engine.
    EXPECT_EQ(surface.GetUrl(), "https://127.0.0.1:1/next");
    surface.GoBack();
    surface.GoForward();
    surface.Reload();
    surface.StopLoad();
    surface.Close(ctx);
    // The whole list is compared, so order counts and extra calls fail. The last entry, "close",
    // comes from closing the surface.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"load https://127.0.0.1:1/next", "back",
                                                     "forward", "reload", "stop", "close"}));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[MediaBrowser] OnAfterCreated, browser id=7\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace kt::media
