#pragma once
// The chat window of a login: nearby chat plus one conversation per instant-message partner and
// per group chat, each with its history, its unread mark and its log on disk. What the user types
// leaves through the callbacks; the window never talks to the network itself.

#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "msg/social_messages.h"
#include "ui/chat_log.h"
#include "ui/floater.h"

namespace kt::ui {

// Conversations held at once; opening one more drops the one idle longest (its log stays).
inline constexpr size_t kMaxChatSessions = 64;

struct ChatSession {
    Uuid id;  // partner (instant messages) or group chat session
    std::string
        name;  // tab label as stored; "(" + first eight id digits + ")" until a name is known
    std::deque<ChatLine> lines;
    bool unread = false;
    bool isGroup = false;
    uint64_t lastActivity = 0;  // order of the last line or opening, for the conversation limit
};

class ChatFloater : public Floater {
public:
    ChatFloater();
    ~ChatFloater() override;

    void ProcessEvent(Rml::Event& event) override;
    void OnShow() override;
    void OnLoaded() override;
    void OnResize(int width, int height) override;

    // Entry points of the session (main thread).
    void SetUser(const std::string& loginName, const std::filesystem::path& baseFolder);
    void AddLocalChat(const msg::ChatFromSimulatorMsg& message);
    void AddImMessage(const Uuid& partner, const std::string& name, const std::string& text,
                      bool own);
    void AddGroupMessage(const Uuid& session, const std::string& senderName, const Uuid& senderId,
                         const std::string& text, bool own);
    void OpenImSession(const Uuid& partner, const std::string& name);
    void OpenGroupSession(const Uuid& session, const std::string& name);
    void SelectSession(const Uuid& id);
    void CloseSession(const Uuid& id);

    // The view.
    void RenderTabs();
    void RenderHistory();
    void Refresh();
    void ScrollToBottom();
    void FocusInput();
    void SendInput();

    // "[hh:mm]" of the local time that `localClock` gives.
    std::string FormatTimestamp() const;
    // SanitizeLogName of the user ("user" when empty) + "_" + of the partner ("partner") + ".txt".
    static std::string LogFileName(const std::string& user, const std::string& partner);
    void AppendLogLine(const std::string& fileName, const ChatLine& line);
    void LoadNearbyLog();
    void LoadSessionLog(ChatSession& session);

    // What the model holds, copied under the lock (for the session and for tests).
    Uuid GetActiveSession() const;
    std::deque<ChatLine> GetNearbyLines() const;
    std::optional<ChatSession> GetSession(const Uuid& id) const;
    std::vector<Uuid> GetSessionIds() const;
    const std::filesystem::path& GetLogFolder() const { return logFolder; }

    std::function<void(const std::string& text, msg::ChatType type, int channel)> onSendChat;
    std::function<void(const Uuid& partner, const std::string& text)> onSendIm;
    std::function<void(const Uuid& session, const std::string& text)> onSendGroupMessage;
    std::function<void(const Uuid& session)> onLeaveGroupSession;
    // The name to show for an id, `fallback` while none is known. Called with the conversations
    // lock held: it must not call back into the window.
    std::function<std::string(const Uuid& id, const std::string& fallback)> resolveDisplayName;
    // The local time of a new line; replaceable so that tests can fix the clock.
    std::function<std::tm()> localClock;

    // Sends on Return and keypad Enter, whatever modifier keys are held.
    class InputKeyListener : public Rml::EventListener {
    public:
        explicit InputKeyListener(ChatFloater* floater) : floater_(floater) {}
        void ProcessEvent(Rml::Event& event) override;

    private:
        ChatFloater* floater_;
    };

private:
    // The conversation for `id`, created (with its reloaded history) when missing. Needs the lock.
    void OpenSession(const Uuid& id, const std::string& name, bool isGroup);
    ChatSession& SessionLocked(const Uuid& id, const std::string& name, bool isGroup);
    void AppendLineLocked(std::deque<ChatLine>& lines, ChatLine line);
    void EvictIdleSessionLocked();
    std::string TabLabelLocked(const ChatSession& session) const;
    // One history line's markup; a conversation's lines name other agents "them".
    std::string HistoryLineMarkup(const ChatLine& line, bool conversationShown) const;
    // Shows a line just added to the conversation `session` (null: nearby chat), which held
    // `heldBefore` lines and then dropped `dropped` from its front: appended to what the history
    // shows when that is this conversation's last render, otherwise the history is rendered whole.
    void ShowAddedLine(const Uuid& session, size_t heldBefore, size_t dropped,
                       const ChatLine& line);
    ChatLine NewLine(std::string sender, const Uuid& senderId, const std::string& text) const;
    // The partner part of a conversation's log name: a placeholder name stands for the id.
    static std::string LogPartnerName(const ChatSession& session);
    Rml::Element* Find(const char* id) const;

    mutable std::mutex sessionsMutex;  // guards the next three; taken by the entry points
    Uuid activeSession;                // null: nearby chat
    std::deque<ChatLine> nearbyLines;
    std::map<Uuid, ChatSession> sessions;
    std::filesystem::path logFolder;
    std::string userName;
    InputKeyListener keyListener;
    Rml::ObserverPtr<Rml::Element> keyListenerTarget;
    uint64_t activityCounter = 0;
    // What "chat-history" shows: the lines of `session` as the last whole render or append left
    // them, one element per line. A reload of that conversation's lines clears `valid`.
    struct HistoryView {
        Rml::ObserverPtr<Rml::Element> element;
        Uuid session;
        size_t lines = 0;
        bool valid = false;
    };
    HistoryView historyView;
};

}  // namespace kt::ui
