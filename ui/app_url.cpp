/*
 * Turns link text into an AppUrl, chat text into clickable markup, and a clicked link into a
 * callback. LinkifyChatText asks ParseAppUrl whether a candidate is a link and stores the link
 * text in the span's data-kgurl attribute. Dispatch later parses such text again, so nothing
 * parsed is kept between drawing and clicking. The only shared state is the dispatcher's set of
 * callbacks, and an empty one is skipped.
 */
#include "ui/app_url.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/log_text.h"
#include "core/markup_text.h"
#include "core/number_text.h"
#include "core/url_text.h"
#include "core/utf8_text.h"

namespace kt::ui {

namespace {

// Both entries must stay lower case and exactly kSchemeLength bytes long: ParseAppUrl cuts that
// many bytes and compares them in lower case, and LinkifyChatText starts its search for a link's
// end after them.
constexpr std::string_view kSchemes[] = {"kgurl://", "kelto://"};
constexpr size_t kSchemeLength = 8;

bool HoldsControlByte(std::string_view text) {
    for (char c : text) {
        // Without the unsigned conversion, bytes of 0x80 and above would be negative where char is
        // signed and would count as control bytes, so any non-ASCII link would be refused.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

std::string_view TrimSpace(std::string_view text) {
    while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
    return text;
}

// The coordinate read as the C library's atof reads it, but never through the locale; a value
// that is not finite as a float (nan, inf, 1e999) keeps the default.
float CoordinateOr(const std::string& text, float fallback) {
    // Finiteness is tested after narrowing, so a number that fits a double but not a float, such
    // as 1e39, falls back as well.
    const auto value = static_cast<float>(LenientToDouble(text));
    return std::isfinite(value) ? value : fallback;
}

void AppendLinkSpan(std::string_view link, std::string_view label, std::string& out) {
    out += "<span class=\"chat-link\" data-kgurl=\"";
    AppendEscapedMarkup(link, true, out);
    out += "\">";
    AppendEscapedMarkup(label, true, out);
    out += "</span>";
}

// The label of a bare link: a profile link with a known agent shows "@" and the cached name, or
// "Agent (" and the id's first eight digits; every other link shows itself.
std::string BareLinkLabel(const AppUrl& url, std::string_view link) {
    // An instant-message link also names an agent but keeps its own text as the label.
    if (url.kind != AppUrlKind::Profile || url.agent.IsNull()) return std::string(link);
    const KgUrlDispatcher& dispatcher = KgUrlDispatcher::Instance();
    if (dispatcher.resolveAgentName) {
        std::string name = dispatcher.resolveAgentName(url.agent);
        if (!name.empty()) return "@" + name;
    }
    return "Agent (" + url.agent.ToString().substr(0, 8) + ")";
}

bool EndsBareLink(char c) { return IsAsciiSpace(c) || c == ']' || c == ')' || c == '"'; }

}  // namespace

std::vector<std::string> SplitNonEmpty(std::string_view text, char delimiter) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // The test is <= so that the piece after the last delimiter is reached. "a//b" gives "a" (0 to
    // 1), skips the empty piece at 2, gives "b" (3 to 4), then start becomes 5 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find(delimiter, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

AppUrl ParseAppUrl(std::string_view link) {
    AppUrl result;
    const std::string_view trimmed = TrimSpace(link);
    // Filled in before any check, so that Dispatch can log the text of a link that was refused.
    result.url = std::string(trimmed);
    if (trimmed.empty() || trimmed.size() > kMaxAppUrlBytes || HoldsControlByte(trimmed))
        return result;
    if (trimmed.size() < kSchemeLength) return result;
    const std::string scheme = ToLowerAscii(trimmed.substr(0, kSchemeLength));
    if (scheme != kSchemes[0] && scheme != kSchemes[1]) return result;

    std::string_view rest = trimmed.substr(kSchemeLength);
    // Anything from "?" on is left out of the segments; without a "?", find gives npos and substr
    // keeps the whole rest.
    rest = rest.substr(0, rest.find('?'));
    const std::vector<std::string> segments = SplitNonEmpty(rest, '/');
    if (segments.empty()) return result;

    const std::string first = ToLowerAscii(segments[0]);
    if (first == "agent" || first == "avatar" || first == "profile") {
        // A missing id leaves the kind at None, unlike an id that is present but malformed.
        if (segments.size() < 2) return result;
        result.agent = Uuid::FromString(segments[1]);
        result.action = segments.size() > 2 ? segments[2] : "about";
        // Only the comparison ignores case; action keeps the spelling of the link.
        result.kind = ToLowerAscii(result.action) == "im" ? AppUrlKind::Im : AppUrlKind::Profile;
    } else if (first == "teleport") {
        result.kind = AppUrlKind::Teleport;
        if (segments.size() > 1) result.region = segments[1];
        if (segments.size() > 2) result.x = CoordinateOr(segments[2], result.x);
        if (segments.size() > 3) result.y = CoordinateOr(segments[3], result.y);
        if (segments.size() > 4) result.z = CoordinateOr(segments[4], result.z);
    }
    return result;
}

std::string MakeTeleportLink(std::string_view region, float x, float y, float z) {
    const auto whole = [](float v) {
        // Clamped so that the conversion is defined for any float.
        return std::isfinite(v)
                   ? std::to_string(static_cast<long long>(std::clamp(v, -1e15f, 1e15f)))
                   : std::string("0");
    };
    return std::string(kSchemes[0]) + "teleport/" + PercentEncode(region) + "/" + whole(x) + "/" +
           whole(y) + "/" + whole(z);
}

std::string TeleportRegionName(const AppUrl& url) { return PercentDecode(url.region); }

std::string LinkifyChatText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 10);
    // The next "]" at or after the scan position, found once and reused by every "[" before it,
    // so a message of many brackets is still scanned in one pass.
    size_t nextClose = 0;
    bool closeKnown = false;
    size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '[') {
            // The cached position is stale once the scan has passed it. A failed search stores
            // npos, which is greater than any position, so it is not repeated.
            if (!closeKnown || nextClose <= pos) {
                nextClose = text.find(']', pos + 1);
                closeKnown = true;
            }
            if (nextClose != std::string_view::npos) {
                const std::string_view inner = text.substr(pos + 1, nextClose - pos - 1);
                // The first blank ends the link and the rest is the label, further blanks
                // included. Without a blank, find gives npos and the link is shown as its own
                // label.
                const size_t space = inner.find(' ');
                const std::string_view link = inner.substr(0, space);
                const std::string_view label =
                    space == std::string_view::npos ? inner : inner.substr(space + 1);
                if (ParseAppUrl(link).kind != AppUrlKind::None) {
                    AppendLinkSpan(link, label, out);
                    pos = nextClose + 1;
                    continue;
                }
            }
        }
        const std::string_view ahead = text.substr(pos);
        if (ahead.starts_with(kSchemes[0]) || ahead.starts_with(kSchemes[1])) {
            size_t end = kSchemeLength;
            while (end < ahead.size() && !EndsBareLink(ahead[end])) ++end;
            const std::string_view link = ahead.substr(0, end);
            const AppUrl url = ParseAppUrl(link);
            if (url.kind != AppUrlKind::None) {
                AppendLinkSpan(link, BareLinkLabel(url, link), out);
                pos += end;
                continue;
            }
        }
        AppendEscapedMarkup(text.substr(pos, 1), true, out);
        ++pos;
    }
    return out;
}

KgUrlDispatcher& KgUrlDispatcher::Instance() {
    static KgUrlDispatcher instance;
    return instance;
}

void KgUrlDispatcher::Dispatch(std::string_view link) {
    const AppUrl url = ParseAppUrl(link);
    switch (url.kind) {
        case AppUrlKind::Profile:
        case AppUrlKind::Im: {
            // Leaves the switch for the log line below; the other exits of these cases return
            // without logging, even when no callback is installed.
            if (url.agent.IsNull()) break;
            const auto& open = url.kind == AppUrlKind::Im ? onOpenIm : onOpenProfile;
            if (open) open(url.agent, std::string());
            return;
        }
        case AppUrlKind::Teleport:
            // The region goes out still percent-encoded; TeleportRegionName is what decodes it.
            if (onTeleport) onTeleport(url.region, url.x, url.y, url.z);
            return;
        case AppUrlKind::None:
            break;
    }
    std::printf("[KgUrlDispatcher] Unhandled or invalid URL: %s\n",
                SanitizeLogText(url.url).c_str());
    std::fflush(stdout);
}

}  // namespace kt::ui
