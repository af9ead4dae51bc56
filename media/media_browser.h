#pragma once

#include <string>
#include <string_view>

#include "media/web.h"

namespace kt::media {

// The media surface's off-screen browser client ("[MediaBrowser] " log lines); it also reports
// the page's console messages.
class MediaBrowser : public web::BrowserClient {
public:
    MediaBrowser(int width, int height, web::PaintCallback paint);
    // Logs "[MediaBrowser] console: " + message + " (" + source + ":" + line + ")"; false.
    bool OnConsoleMessage(const std::string& message, const std::string& source, int line) override;
};

// "&quot;", "&amp;", "&lt;" and "&gt;" in place of the double quote, the ampersand and the
// less-than and greater-than signs; everything else unchanged.
std::string EscapeHtmlAttribute(std::string_view text);

// A black page that plays `url` in a full-size video element (autoplay, inline).
std::string BuildVideoPage(const std::string& url);

// What the media browser loads for a URL of that MIME type: a video or audio URL ("video/...",
// "audio/...") wrapped into BuildVideoPage as a base64 "data:text/html" URL (`wrapped` set), any
// other type the URL itself.
std::string MediaBrowserLoadTarget(const std::string& url, const std::string& mimeType,
                                   bool* wrapped = nullptr);

}  // namespace kt::media
