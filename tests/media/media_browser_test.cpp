/*
 * Checks the parts of the media browser that need no browser engine: choosing what to load,
 * building the page around a video or audio address, escaping that address, and logging. The load
 * target for a wrapped type is a base64 data address holding the generated page, which is decoded
 * here and compared byte for byte. The callbacks are called directly on a MediaBrowser, and its
 * reports are read from captured standard output.
 */
#include "media/media_browser.h"

#include <gtest/gtest.h>

#include <string>

#include "core/llsd.h"

namespace kt::media {
namespace {

const std::string kPrefix =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;padding:0;"
    "width:100%;height:100%;background:#000;overflow:hidden}video{width:100%;height:100%;"
    "object-fit:contain;background:#000}</style></head><body><video src=\"";
const std::string kSuffix = "\" autoplay playsinline></video></body></html>";

TEST(MediaBrowserTest, VideoAndAudioUrlsAreWrappedInAGeneratedPage) {
    // The two lengths guard the literals above, so a slip while editing them shows up here and not
    // as a puzzling page mismatch.
    ASSERT_EQ(kPrefix.size(), 237u);
    ASSERT_EQ(kSuffix.size(), 45u);
    const std::string url = "http://127.0.0.1:8000/clip.mp4?a=1&b=\"<x>\"";
    const std::string escaped = "http://127.0.0.1:8000/clip.mp4?a=1&amp;b=&quot;&lt;x&gt;&quot;";
    const struct {
        const char* type;
        bool wrapped;
    } cases[] = {
        {"video/mp4", true}, {"audio/mpeg", true}, {"text/html", false},
        {"", false},         {"Video/mp4", false}, {"image/png", false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of what is expected, so a call that never sets the flag fails in
        // every case.
        bool wrapped = !c.wrapped;
        const std::string target = MediaBrowserLoadTarget(url, c.type, &wrapped);
        EXPECT_EQ(wrapped, c.wrapped) << c.type;
        // Types that are not wrapped give the address back unescaped. "Video/mp4" is among them
        // because the type is matched with regard to case.
        if (!c.wrapped) {
            EXPECT_EQ(target, url) << c.type;
            continue;
        }
        const std::string head = "data:text/html;base64,";
        ASSERT_EQ(target.compare(0, head.size(), head), 0) << target;
        const std::vector<uint8_t> page = Base64Decode(target.substr(head.size()));
        EXPECT_EQ(std::string(page.begin(), page.end()), kPrefix + escaped + kSuffix) << c.type;
    }
    EXPECT_EQ(BuildVideoPage(url), kPrefix + escaped + kSuffix);
}

// Text already escaped is escaped again, so "&amp;" becomes "&amp;amp;". Single quotes may stay
// because the page puts the address between double quotes, and the bytes of UTF-8 letters pass
// through unchanged.
TEST(MediaBrowserTest, AttributeEscapeReplacesOnlyQuoteAmpersandAndAngles) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"\"&<>", "&quot;&amp;&lt;&gt;"},
        {"it's a plain 'text'", "it's a plain 'text'"},
        {"caf\xc3\xa9 &amp;", "caf\xc3\xa9 &amp;amp;"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeHtmlAttribute(c.in), c.out) << c.in;
}

TEST(MediaBrowserTest, ConsoleAndMainFrameLoadErrorsAreLogged) {
    MediaBrowser browser(0, -1, [](const uint8_t*, int, int) {});
    // The sizes 0 and -1 given above are both raised to 1.
    EXPECT_EQ(browser.ViewWidth(), 1);
    EXPECT_EQ(browser.ViewHeight(), 1);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(browser.OnConsoleMessage("hello", "http://x/app.js", 12));
    // An error outside the main frame, such as a failed advert, must leave no line; the comparison
    // below covers the whole output, so one extra line fails it.
    browser.OnLoadError(false, -3, "aborted", "http://x/ad");
    browser.OnLoadError(true, -105, "NAME_NOT_RESOLVED", "http://nowhere/");
    browser.OnLoadingStateChange(true);  // not a media browser report
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[MediaBrowser] console: hello (http://x/app.js:12)\n"
              "[MediaBrowser] OnLoadError code=-105 text=NAME_NOT_RESOLVED url=http://nowhere/\n");
}

}  // namespace
}  // namespace kt::media
