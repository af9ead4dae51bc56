#pragma once

// Nearby chat and instant messages: what the simulator sends goes to the log, the chat window
// and the heads-up display's chat overlay; what the user types leaves on the root circuit; the
// group-chat events of the event queue open, fill and close the chat window's group sessions.
// Main thread only.

#include <string>

#include "core/llsd.h"
#include "core/uuid.h"
#include "msg/social_messages.h"
#include "session/social_state.h"

namespace kt::session {

struct SessionState;

inline constexpr size_t kMaxOverlayLines = 5;
inline constexpr double kOverlayLineSeconds = 12.0;
// An unnamed instant-message sender is asked for by name at most this often.
inline constexpr int64_t kImNameRequestIntervalNs = 30'000'000'000;

void OnChatFromSimulator(SessionState& state, const msg::ChatFromSimulatorMsg& message);
void OnImprovedInstantMessage(SessionState& state, const msg::ImprovedInstantMessageMsg& message);

// The quick-chat input: "/me ", "/shout ", "/s ", "/whisper ", "/w " and "/<channel> " prefixes.
void ParseChatInput(SessionState& state, const std::string& text);
void SendNearbyChat(SessionState& state, const std::string& text, msg::ChatType type, int channel);
void SendInstantMessage(SessionState& state, const Uuid& recipient, const std::string& text);
void SendGroupMessage(SessionState& state, const Uuid& session, const std::string& text);
void LeaveGroupSession(SessionState& state, const Uuid& session);
void StartGroupSession(SessionState& state, const Uuid& group, const std::string& groupName);
void OpenImConversation(SessionState& state, const Uuid& agent, const std::string& name);

void PushChatOverlayLine(SessionState& state, ChatOverlayLine line);
// A system line (no sender, source type 0) in the chat window's nearby chat, when it exists.
void AddSystemChatLine(SessionState& state, const std::string& text);
// Drops lines older than 12 s and writes the rest into "chat-overlay-messages"; the main loop
// calls it every 0.5 s.
void RenderChatOverlay(SessionState& state);

// The sender name of outgoing instant messages: the first name, and the last name unless it is
// empty or "Resident" (short form); first and last name always (full form).
std::string ShortSenderName(const SessionState& state);
std::string FullSenderName(const SessionState& state);

// Event-queue events of group chat.
void OnChatterBoxSessionStartReply(SessionState& state, const LlsdValue& body);
void OnChatterBoxInvitation(SessionState& state, const LlsdValue& body);
void OnForceCloseChatterBoxSession(SessionState& state, const LlsdValue& body);

// Opens the group-notice window on first use and shows a notice in it.
void ShowGroupNotice(SessionState& state, const std::string& fromName, const std::string& text,
                     uint32_t timestamp);

}  // namespace kt::session
