#pragma once
// The viewer's own links ("kgurl://" and "kelto://") to profiles, instant-message conversations
// and teleport targets: their grammar, the plain-chat-to-markup conversion that makes them
// clickable, and the one dispatcher that turns a clicked link into an action.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/uuid.h"

namespace kt::ui {

// Links longer than this are not links: nothing legitimate comes close, and the dispatcher logs
// the text it could not use.
inline constexpr size_t kMaxAppUrlBytes = 2048;

enum class AppUrlKind { None = 0, Profile = 1, Im = 2, Teleport = 3 };

struct AppUrl {
    AppUrlKind kind = AppUrlKind::None;
    Uuid agent;          // null when the id segment is not a valid id (the kind stays set)
    std::string action;  // agent links: the third segment as written, "about" when absent
    std::string region;  // teleport links: as written, no percent-decoding
    float x = 128.0f;    // teleport position in region metres
    float y = 128.0f;
    float z = 25.0f;
    std::string url;  // the link after trimming white space
};

// Never fails: an unusable text gives AppUrlKind::None. A link holding a control byte (below 0x20
// or 0x7f) after trimming, or longer than kMaxAppUrlBytes, is not a link. Coordinates are read
// without the locale; one that is not finite keeps its default.
AppUrl ParseAppUrl(std::string_view link);

// The teleport link to `region` at (x, y, z): "kgurl://teleport/", the name percent-encoded (so
// the link holds no blank or slash and ends nowhere inside the name), then the coordinates
// truncated to whole metres, each after a "/". ParseAppUrl reads it back as a teleport link whose
// TeleportRegionName is `region`.
std::string MakeTeleportLink(std::string_view region, float x, float y, float z);

// The region a teleport link names: its region segment percent-decoded.
std::string TeleportRegionName(const AppUrl& url);

// The pieces between delimiters, in order, without empty pieces.
std::vector<std::string> SplitNonEmpty(std::string_view text, char delimiter);

// Chat text as markup: "[<link> <label>]" and bare lower-case links become
// <span class="chat-link" data-kgurl="..."> spans; everything else is escaped with
// EscapeChatHtml's rule. One pass; the output holds no markup but those spans.
std::string LinkifyChatText(std::string_view text);

// One process-wide dispatcher. Its members are installed once, when the world is entered, and
// read without a lock on the main thread. It never touches a document or the network.
class KgUrlDispatcher {
public:
    static KgUrlDispatcher& Instance();

    // Acts on a clicked link: profile and instant-message links call their member with the agent
    // and an empty name, teleport links call onTeleport; a link that names nothing usable is
    // logged as "[KgUrlDispatcher] Unhandled or invalid URL: " with the text made safe for one
    // log line.
    void Dispatch(std::string_view link);

    std::function<void(const Uuid& agent, const std::string& name)> onOpenProfile;
    std::function<void(const Uuid& agent, const std::string& name)> onOpenIm;
    std::function<void(const std::string& region, float x, float y, float z)> onTeleport;
    // The cached name of an agent, empty while none is known: labels of bare profile links.
    std::function<std::string(const Uuid& agent)> resolveAgentName;
};

}  // namespace kt::ui
