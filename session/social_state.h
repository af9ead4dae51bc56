#pragma once

// What the chat, instant-message, name, presence, group, money and script handlers keep for the
// session: the chat overlay's lines, the name tables, the windows these handlers reach, the
// script windows' pending questions and the script tasks' results. Main thread only unless a
// member's comment names its mutex.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/bounded_map.h"
#include "core/uuid.h"
#include "msg/social_messages.h"
#include "services/lsl_syntax.h"

namespace kt::ui {
class AboutFloater;
class ChatFloater;
class EditFloater;
class GroupNoticeFloater;
class GroupNoticesFloater;
class GroupsFloater;
class PayFloater;
class PeopleFloater;
class ProfileFloater;
class ScriptDialogFloater;
class ScriptEditorFloater;
class ScriptPermissionFloater;
}  // namespace kt::ui

namespace kt::session {

// One line of the heads-up display's chat overlay.
struct ChatOverlayLine {
    std::string sender;  // may be empty
    std::string text;
    uint8_t sourceType = 1;  // 0 system, 1 agent, 2 object
    uint8_t chatType = 1;    // 0 whisper, 1 normal, 2 shout, 3 emote
    int64_t time = 0;        // steady clock, nanoseconds
};

using kt::BoundedMap;

inline constexpr size_t kMaxNameEntries = 4096;

struct ScriptSourceResult {
    Uuid itemId;
    std::string text;
    std::string error;  // empty on success
};

struct ScriptSaveResult {
    Uuid itemId;
    bool success = false;
    bool compiled = false;
    std::vector<std::string> errors;
    std::string error;
};

// What the script tasks hand back. Tasks hold this by shared pointer, never the session.
struct ScriptTaskResults {
    // Guards sharedScriptSyntax; the syntax task writes it, the main thread reads it.
    std::mutex scriptSyntaxMutex;
    ScriptSyntax sharedScriptSyntax;
    // Guard the result lists; the source-fetch and upload tasks append, the main loop swaps.
    std::mutex scriptSourceMutex;
    std::vector<ScriptSourceResult> scriptSourceResults;
    std::mutex scriptSaveMutex;
    std::vector<ScriptSaveResult> scriptSaveResults;
};

struct PendingObjectItem {
    uint32_t localId = 0;
    Uuid objectId;
    uint64_t order = 0;  // creations in the order they were asked for
};

struct SocialState {
    SocialState();
    ~SocialState();
    SocialState(const SocialState&) = delete;
    SocialState& operator=(const SocialState&) = delete;

    // Windows the first arrival creates and owns elsewhere; null until then (a handler skips the
    // step that needs a missing window).
    ui::ChatFloater* chat = nullptr;
    ui::PeopleFloater* people = nullptr;
    ui::GroupsFloater* groups = nullptr;
    ui::PayFloater* pay = nullptr;
    ui::EditFloater* edit = nullptr;
    ui::ScriptEditorFloater* scriptEditor = nullptr;
    ui::AboutFloater* about = nullptr;
    // Windows these handlers create on first use and own until shutdown.
    std::unique_ptr<ui::GroupNoticeFloater> groupNotice;
    std::unique_ptr<ui::GroupNoticesFloater> groupNotices;
    std::unique_ptr<ui::ScriptDialogFloater> scriptDialog;
    std::unique_ptr<ui::ScriptPermissionFloater> scriptPermission;
    // One profile window per avatar opened this session, in opening order; a closed one is
    // hidden and reused for the same avatar. Kept until shutdown.
    std::vector<std::unique_ptr<ui::ProfileFloater>> openProfiles;

    // Steady clock in nanoseconds; tests step their own.
    std::function<int64_t()> now;
    int64_t Now() const;

    // Chat.
    std::deque<ChatOverlayLine> chatOverlayLines;
    // When a UUIDNameRequest last went out for an instant message's unnamed sender.
    BoundedMap<Uuid, int64_t, kMaxNameEntries> imNameRequestTimes;

    // Names and presence.
    BoundedMap<Uuid, std::string, kMaxNameEntries> agentNameCache;
    BoundedMap<Uuid, bool, kMaxNameEntries> presenceStates;
    // Guards agentIdByName and pickerRequestedNames; taken by the main thread and by the
    // group-notice windows' look-ups, never while a message is sent.
    mutable std::mutex agentIdByNameMutex;
    BoundedMap<std::string, Uuid, kMaxNameEntries> agentIdByName;
    std::set<std::string> pickerRequestedNames;  // at most kMaxNameEntries

    // Scripts.
    std::deque<msg::ScriptQuestionMsg> queuedQuestions;  // waiting behind the one shown
    bool questionShown = false;
    std::shared_ptr<ScriptTaskResults> scriptResults = std::make_shared<ScriptTaskResults>();
    // Notecards asked for inside an object, by transaction id; at most 64 wait.
    std::map<Uuid, PendingObjectItem> pendingObjectItems;
    uint64_t pendingObjectOrder = 0;
};

// The in-app link dispatcher is process-wide, and its profile, instant-message and name members
// reach one session. Claim marks the session that installed them; Release empties them when that
// session is still the one marked (its windows are gone, or it is destroyed).
void ClaimLinkDispatcher(const SocialState& social);
void ReleaseLinkDispatcher(const SocialState& social);

}  // namespace kt::session
