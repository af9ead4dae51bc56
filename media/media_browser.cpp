/*
 * Supplies the browser client for media pages and decides what it should load. Video and audio
 * URLs are escaped, placed in a small HTML player page and turned into a base64 data URL; other
 * types are loaded directly. Console output from the page goes to standard output.
 */
#include "media/media_browser.h"

#include <cstdio>

#include "core/llsd.h"
#include "core/markup_text.h"

namespace kt::media {

namespace {

// The prefix ends inside a double-quoted src attribute that the suffix closes, so the text put
// between them must be escaped.
constexpr std::string_view kVideoPagePrefix =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;padding:0;"
    "width:100%;height:100%;background:#000;overflow:hidden}video{width:100%;height:100%;"
    "object-fit:contain;background:#000}</style></head><body><video src=\"";
constexpr std::string_view kVideoPageSuffix = "\" autoplay playsinline></video></body></html>";

// A text shorter than the prefix compares unequal, so an empty MIME type matches nothing.
bool StartsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

MediaBrowser::MediaBrowser(int width, int height, web::PaintCallback paint)
    : BrowserClient("[MediaBrowser] ", width, height, std::move(paint)) {}

bool MediaBrowser::OnConsoleMessage(const std::string& message, const std::string& source,
                                    int line) {
    std::printf("[MediaBrowser] console: %s (%s:%d)\n", message.c_str(), source.c_str(), line);
    std::fflush(stdout);
    return false;
}

std::string EscapeHtmlAttribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendEscapedMarkup(text, true, out);
    return out;
}

std::string BuildVideoPage(const std::string& url) {
    std::string page(kVideoPagePrefix);
    // For example, "?a=1&b=2" is written as "?a=1&amp;b=2", which the HTML parser turns back into
    // the original.
    page += EscapeHtmlAttribute(url);
    page += kVideoPageSuffix;
    return page;
}

std::string MediaBrowserLoadTarget(const std::string& url, const std::string& mimeType,
                                   bool* wrapped) {
    const bool wrap = StartsWith(mimeType, "video/") || StartsWith(mimeType, "audio/");
    // Set on both outcomes, so the caller need not initialise it.
    if (wrapped != nullptr) *wrapped = wrap;
    if (!wrap) return url;
    const std::string page = BuildVideoPage(url);
    // Base64 keeps characters such as # and % in the page from being read as URL syntax.
    return "data:text/html;base64," +
           Base64Encode(reinterpret_cast<const uint8_t*>(page.data()), page.size());
}

}  // namespace kt::media
