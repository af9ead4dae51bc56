/*
 * Carries chat both ways between the simulator and the user interface. Incoming local chat,
 * instant messages, group messages and notices are sorted to the chat floater, the notice floater
 * and the HUD overlay, while typed text is parsed and sent on the root circuit. The handlers share
 * the session's social state, whose chat floater may be null and is tested before use. Overlay
 * lines expire only while RenderChatOverlay runs, so it has to be called again after the last
 * message for old lines to vanish.
 */
#include "session/chat_handlers.h"

#include <charconv>
#include <iostream>

#include "core/log_text.h"
#include "core/markup_text.h"
#include "msg/region_messages.h"
#include "rml/element_document.h"
#include "session/name_handlers.h"
#include "session/session_state.h"
#include "ui/chat_floater.h"
#include "ui/group_notice_floater.h"

namespace kt::session {

namespace {

// Dialog kinds of ImprovedInstantMessage that these handlers tell apart.
constexpr uint8_t kDialogInventoryOffered = 4;
constexpr uint8_t kDialogInventoryAccepted = 5;
constexpr uint8_t kDialogSessionMessage = 17;
constexpr uint8_t kDialogGroupNotice = 32;
constexpr uint8_t kDialogGroupNoticeRequested = 37;
constexpr uint8_t kDialogFriendshipAccepted = 38;
constexpr uint8_t kDialogTypingStart = 41;
constexpr uint8_t kDialogTypingStop = 42;

// Text made only of blanks gives an empty string. Past that test a non-blank character exists, so
// the search from the end cannot fail.
std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

// Leaves out an empty last name and the default "Resident", compared by exact case. Messages carry
// this form; starting or leaving a group session uses FullSenderName, which keeps the last name as
// it is.
std::string ShortSenderName(const SessionState& state) {
    const LoginResponse& login = state.loginResponse;
    std::string name = login.firstName;
    if (!login.lastName.empty() && login.lastName != "Resident") name += " " + login.lastName;
    return name;
}

std::string FullSenderName(const SessionState& state) {
    return state.loginResponse.firstName + " " + state.loginResponse.lastName;
}

void OnChatFromSimulator(SessionState& state, const msg::ChatFromSimulatorMsg& message) {
    const auto type = static_cast<uint8_t>(message.chatType);
    if (type == 4 || type == 5 || message.message.empty()) return;
    std::cout << "[Chat] " << SanitizeLogText(message.fromName) << ": "
              << SanitizeLogText(message.message) << "\n";
    if (state.social.chat) state.social.chat->AddLocalChat(message);
    // Only the overlay line gets "Someone" for a missing name; the chat floater receives the
    // message unchanged.
    PushChatOverlayLine(state, {message.fromName.empty() ? "Someone" : message.fromName,
                                message.message, message.sourceType, type, state.social.Now()});
}

// Shows a local notice as chat with source type 0 and no sender. It goes to the chat floater
// alone, not to the overlay or the log, and is dropped when there is no floater.
void AddSystemChatLine(SessionState& state, const std::string& text) {
    if (!state.social.chat) return;
    msg::ChatFromSimulatorMsg line;
    line.sourceType = 0;
    line.chatType = msg::ChatType::Normal;
    line.audible = 1;
    line.message = text;
    state.social.chat->AddLocalChat(line);
}

// Adds at the back and trims from the front, so the list stays in order of arrival; the expiry in
// RenderChatOverlay depends on that order.
void PushChatOverlayLine(SessionState& state, ChatOverlayLine line) {
    auto& lines = state.social.chatOverlayLines;
    lines.push_back(std::move(line));
    while (lines.size() > kMaxOverlayLines) lines.pop_front();
    RenderChatOverlay(state);
}

void RenderChatOverlay(SessionState& state) {
    Rml::ElementDocument* hud = state.hudDocument;
    Rml::Element* element = hud ? hud->GetElementById("chat-overlay-messages") : nullptr;
    // Without the HUD element nothing expires here, but the cap in PushChatOverlayLine still
    // bounds the list.
    if (!element) return;
    auto& lines = state.social.chatOverlayLines;
    const int64_t now = state.social.Now();
    // Times are in nanoseconds and are subtracted as integers before the cast, since a float could
    // not hold a full timestamp precisely. A difference of 5,000,000,000 becomes 5 seconds. The
    // loop stops at the first line that is still young enough, as those behind it arrived later.
    while (!lines.empty() &&
           static_cast<float>(now - lines.front().time) / 1e9f > kOverlayLineSeconds)
        lines.pop_front();
    if (lines.empty()) {
        element->SetClass("visible", false);
        element->SetInnerRMLRows({});
        return;
    }
    element->SetClass("visible", true);
    // One row per line: the lines still shown keep their elements, so a new line costs one row.
    std::vector<std::string> rows;
    rows.reserve(lines.size());
    for (const ChatOverlayLine& line : lines) {
        std::string& rml = rows.emplace_back();
        // Source types other than 2 and 0 are styled as an agent, including the 1 that instant
        // messages pass in.
        const char* senderClass = line.sourceType == 2   ? "overlay-sender-object"
                                  : line.sourceType == 0 ? "overlay-sender-system"
                                                         : "overlay-sender-agent";
        const char* typeClass = line.chatType == 3   ? "overlay-type-emote"
                                : line.chatType == 2 ? "overlay-type-shout"
                                : line.chatType == 0 ? "overlay-type-whisper"
                                                     : "";
        rml += "<div class=\"overlay-line ";
        rml += typeClass;
        rml += "\">";
        // An emote reads as one phrase without a colon: sender "Someone" and text "waves" give
        // "Someone waves", where other types give "Someone: waves". Sender and text are escaped in
        // both branches because the row is parsed as markup.
        if (line.chatType == 3) {
            rml += "<span class=\"overlay-msg\">" + HtmlEscape(line.sender) + " " +
                   HtmlEscape(line.text) + "</span>";
        } else {
            if (!line.sender.empty()) {
                rml += "<span class=\"overlay-sender ";
                rml += senderClass;
                rml += "\">" + HtmlEscape(line.sender) + ":</span> ";
            }
            rml += "<span class=\"overlay-msg\">" + HtmlEscape(line.text) + "</span>";
        }
        rml += "</div>";
    }
    element->SetInnerRMLRows(std::move(rows));
}

// Tries the word prefixes first, then a channel number, and sends whatever matches neither as
// normal chat on channel 0. Trimming comes first, so "/me" with nothing after it has lost its
// blank, matches no prefix and goes out as plain text.
void ParseChatInput(SessionState& state, const std::string& input) {
    const std::string text = Trim(input);
    if (text.empty()) return;
    struct Prefix {
        const char* text;
        msg::ChatType type;
    };
    static const Prefix prefixes[] = {
        {"/me ", msg::ChatType::Emote},  {"/shout ", msg::ChatType::Shout},
        {"/s ", msg::ChatType::Shout},   {"/whisper ", msg::ChatType::Whisper},
        {"/w ", msg::ChatType::Whisper},
    };
    for (const Prefix& p : prefixes) {
        const std::string prefix = p.text;
        // The blank at the end of each prefix is part of the match, so "/shouting" is not taken
        // for "/shout ". Text shorter than the prefix just compares unequal.
        if (text.compare(0, prefix.size(), prefix) == 0) {
            state.rootCircuit.SendChatFromViewer(text.substr(prefix.size()), p.type, 0);
            return;
        }
    }
    const size_t blank = text.find(' ');
    // "/12 open" sends "open" on channel 12. Without a blank, as in "/12", there is no text for
    // the channel and the input is sent as normal chat; a minus sign after the slash does not
    // match either.
    if (text.size() > 1 && text[0] == '/' && text[1] >= '0' && text[1] <= '9' &&
        blank != std::string::npos) {
        int32_t channel = 0;
        const char* first = text.data() + 1;
        const auto [end, error] = std::from_chars(first, text.data() + blank, channel);
        (void)end;
        // A number too large for 32 bits, as in "/99999999999 hi", reports an error, and the whole
        // input then goes out on channel 0.
        if (error == std::errc()) {
            state.rootCircuit.SendChatFromViewer(text.substr(blank + 1), msg::ChatType::Normal,
                                                 channel);
            return;
        }
    }
    state.rootCircuit.SendChatFromViewer(text, msg::ChatType::Normal, 0);
}

// Sends the text literally: unlike ParseChatInput it does not trim or look for prefixes.
void SendNearbyChat(SessionState& state, const std::string& text, msg::ChatType type, int channel) {
    state.rootCircuit.SendChatFromViewer(text, type, channel);
}

// Only sends; the text is not added to the chat floater here.
void SendInstantMessage(SessionState& state, const Uuid& recipient, const std::string& text) {
    state.rootCircuit.SendImprovedInstantMessage(recipient, text, ShortSenderName(state), Uuid{});
}

void SendGroupMessage(SessionState& state, const Uuid& session, const std::string& text) {
    state.rootCircuit.SendImSessionMessage(session, ShortSenderName(state), text);
}

void LeaveGroupSession(SessionState& state, const Uuid& session) {
    state.rootCircuit.SendImSessionLeave(session, FullSenderName(state));
}

// Opens the session in the floater without waiting for the reply, using the group id as session
// id. A refusal reaches OnChatterBoxSessionStartReply, which logs it and leaves the opened session
// alone.
void StartGroupSession(SessionState& state, const Uuid& group, const std::string& groupName) {
    state.rootCircuit.SendImGroupSessionStart(group, FullSenderName(state));
    if (state.social.chat) state.social.chat->OpenGroupSession(group, groupName);
}

void OpenImConversation(SessionState& state, const Uuid& agent, const std::string& name) {
    if (state.social.chat) state.social.chat->OpenImSession(agent, name);
}

void ShowGroupNotice(SessionState& state, const std::string& fromName, const std::string& text,
                     uint32_t timestamp) {
    SocialState& social = state.social;
    // The floater is created at the first notice and reused afterwards, so its callbacks are set
    // once. They hold `state` by reference, which therefore has to outlive the floater.
    if (!social.groupNotice) {
        social.groupNotice = std::make_unique<ui::GroupNoticeFloater>();
        social.groupNotice->Load(state.uiContext);
        social.groupNotice->Hide();
        social.groupNotice->resolveDisplayNameByName = [&state](const std::string& name) {
            return GetDisplayNameByLegacyName(state, name);
        };
        social.groupNotice->resolveAgentIdByName = [&state](const std::string& name) {
            return FindAgentIdByName(state, name);
        };
    }
    const auto [subject, body] = msg::SplitAtBar(text);
    social.groupNotice->ShowNotice("", fromName, subject, body, timestamp);
}

// Sorts a message by its dialog kind: typing signals, inventory offers and empty texts are
// dropped, session messages go to their group session and notices to the notice floater. Any other
// kind falls through and is shown as a personal message, so a new kind that needs different
// treatment must return before that point.
void OnImprovedInstantMessage(SessionState& state, const msg::ImprovedInstantMessageMsg& message) {
    const uint8_t dialog = message.dialog;
    if (message.message.empty() || message.message == "typing" || dialog == kDialogTypingStart ||
        dialog == kDialogTypingStop || dialog == kDialogInventoryOffered ||
        dialog == kDialogInventoryAccepted)
        return;
    SocialState& social = state.social;

    if (dialog == kDialogSessionMessage) {
        // Here the message id names the session, so a null one has nowhere to go. A sender missing
        // from the name cache stays unnamed; no name request is sent on this path.
        if (!social.chat || message.id.IsNull()) return;
        std::string name = message.fromAgentName;
        if (name.empty()) {
            if (const std::string* known = social.agentNameCache.Find(message.agentId))
                name = *known;
        }
        social.chat->AddGroupMessage(message.id, name, message.agentId, message.message,
                                     message.agentId == state.loginResponse.agentId);
        return;
    }
    if (dialog == kDialogGroupNotice || dialog == kDialogGroupNoticeRequested) {
        ShowGroupNotice(state, message.fromAgentName, message.message, message.timestamp);
        return;
    }

    std::string name = message.fromAgentName;
    if (name.empty()) {
        if (const std::string* known = social.agentNameCache.Find(message.agentId)) {
            name = *known;
        } else if (!message.agentId.IsNull()) {
            // A flood of unnamed messages asks once per sender and 30 s, not once per message.
            const int64_t now = social.Now();
            const int64_t* last = social.imNameRequestTimes.Find(message.agentId);
            if (!last || now - *last >= kImNameRequestIntervalNs) {
                // The message does not wait for the answer and is shown without a name below.
                // Recording the time is what holds back further requests for this sender.
                social.imNameRequestTimes.Set(message.agentId, now);
                const Uuid ids[] = {message.agentId};
                state.rootCircuit.SendUuidNameRequest(ids);
            }
        }
    }
    std::string shown = message.message;
    if (dialog == kDialogFriendshipAccepted)
        shown =
            name.empty() ? "Friendship offer accepted." : name + " accepted your friendship offer.";
    std::cout << "[IM] " << SanitizeLogText(name.empty() ? message.agentId.ToString() : name)
              << ": " << SanitizeLogText(shown) << "\n";
    // The floater gets the possibly empty name along with the agent id, while the log falls back
    // to the id and the overlay to "Someone (IM)".
    if (social.chat) social.chat->AddImMessage(message.agentId, name, shown, false);
    PushChatOverlayLine(
        state, {name.empty() ? "Someone (IM)" : name + " (IM)", shown, 1, 1, social.Now()});
}

void OnChatterBoxSessionStartReply(SessionState& state, const LlsdValue& body) {
    (void)state;
    const msg::ChatterBoxSessionStartReplyMsg reply =
        msg::ChatterBoxSessionStartReplyFromLlsd(body);
    // Success needs no action, as StartGroupSession has already opened the session.
    if (reply.success) return;
    std::cout << "[GroupChat] Session start failed for " << reply.sessionId.ToString() << ": "
              << SanitizeLogText(reply.error) << "\n";
}

void OnChatterBoxInvitation(SessionState& state, const LlsdValue& body) {
    const msg::ChatterBoxInvitationMsg invite = msg::ChatterBoxInvitationFromLlsd(body);
    ui::ChatFloater* chat = state.social.chat;
    if (invite.voice || !chat || invite.sessionId.IsNull()) return;
    // The session is opened before the invitation's own text is added, so that first message has a
    // session to land in. Voice invitations were turned away above.
    chat->OpenGroupSession(invite.sessionId, invite.sessionName);
    if (!invite.message.empty())
        chat->AddGroupMessage(invite.sessionId, invite.fromName, invite.fromId, invite.message,
                              invite.fromId == state.loginResponse.agentId);
}

void OnForceCloseChatterBoxSession(SessionState& state, const LlsdValue& body) {
    const msg::ForceCloseChatterBoxSessionMsg close =
        msg::ForceCloseChatterBoxSessionFromLlsd(body);
    if (!close.sessionId.IsNull() && state.social.chat)
        state.social.chat->CloseSession(close.sessionId);
}

}  // namespace kt::session
