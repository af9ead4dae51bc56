/*
 * Keeps nearby chat and conversations as lists of lines, logs them to text files and draws them as
 * markup. An incoming message becomes a ChatLine, is appended under sessionsMutex, and is drawn
 * after the lock is released if its list is the one on screen. A null activeSession stands for
 * nearby chat throughout. ShowAddedLine patches the drawn history while historyView still matches
 * it; otherwise RenderHistory rebuilds it. Typed text leaves through SendInput and the onSend
 * callbacks. SetUser has to run first if lines are to be logged, and methods ending in "Locked"
 * expect the caller to hold the mutex.
 */
#include "ui/chat_floater.h"

#include <charconv>
#include <cstdio>
#include <system_error>

#include "core/log_text.h"
#include "core/markup_text.h"
#include "core/paths.h"
#include "core/utf8_text.h"
#include "rml/form_controls.h"
#include "rml/input.h"
#include "ui/app_url.h"

namespace kt::ui {

namespace {

constexpr const char* kNearbyLogFile = "chat_history.txt";

// Stands in for the name of a conversation that has none. OpenSession recognises it by the leading
// "(" and LogPartnerName by comparing the whole text, so a change of format must be carried into
// both.
std::string Placeholder(const Uuid& id) { return "(" + id.ToString().substr(0, 8) + ")"; }

// The limit counts bytes, so a text with accents or emoji keeps fewer characters than a plain
// ASCII one.
std::string Cut(const std::string& text, size_t maxBytes) {
    return std::string(TruncateUtf8(text, maxBytes));
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r writes into the caller's struct, so threads do not share a static buffer as they
    // would with localtime.
    localtime_r(&now, &local);
    return local;
}

std::string TrimInput(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    // Text of nothing but blanks has to leave here, since substr would throw for a start of npos.
    if (first == std::string::npos) return std::string();
    // Both positions are inclusive, hence the + 1: "  hi " has first = 2 and last = 3, which gives
    // a length of 2.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

struct OutgoingChat {
    std::string text;
    msg::ChatType type = msg::ChatType::Normal;
    int channel = 0;
};

// Nearby chat as typed: a command prefix sets the chat type, "/<digits> text" picks a channel.
OutgoingChat ParseOutgoingChat(const std::string& typed) {
    static const struct {
        const char* prefix;
        msg::ChatType type;
    } commands[] = {
        {"/me ", msg::ChatType::Emote},  {"/shout ", msg::ChatType::Shout},
        {"/s ", msg::ChatType::Shout},   {"/whisper ", msg::ChatType::Whisper},
        {"/w ", msg::ChatType::Whisper},
    };
    // Each prefix ends in a blank, so "/s " cannot match "/shout hi" and the order of the table
    // does not matter. Matching is by exact case: "/Me waves" goes out as normal chat with its
    // prefix.
    for (const auto& command : commands) {
        if (typed.starts_with(command.prefix))
            return {typed.substr(std::char_traits<char>::length(command.prefix)), command.type, 0};
    }
    OutgoingChat chat{typed, msg::ChatType::Normal, 0};
    // "/5 hello" has its blank at 2, so the number is read from position 1 up to 2 and the text
    // starts at 3: "hello" on channel 5. "/5" without a blank is sent as typed on channel 0.
    if (typed.size() >= 2 && typed[0] == '/' && typed[1] >= '0' && typed[1] <= '9') {
        const size_t space = typed.find(' ');
        if (space == std::string::npos) return chat;
        int channel = 0;
        // The first character is known to be a digit, so the only error left is a number out of
        // range. from_chars needs no terminator and ignores the locale.
        const auto parsed = std::from_chars(typed.data() + 1, typed.data() + space, channel);
        // A number beyond an int sends the whole text on channel 0.
        if (parsed.ec != std::errc()) return chat;
        chat.text = typed.substr(space + 1);
        chat.channel = channel;
    }
    return chat;
}

}  // namespace

ChatFloater::ChatFloater() : Floater("floater-chat", "UI/chat.rml"), keyListener(this) {}

ChatFloater::~ChatFloater() {
    // The key listener dies with this object, before the base class lets go of the document.
    if (Rml::Element* input = keyListenerTarget.get())
        input->RemoveEventListener("keydown", &keyListener, false);
}

// --- Model -------------------------------------------------------------------------------------

void ChatFloater::SetUser(const std::string& loginName, const std::filesystem::path& baseFolder) {
    // The name and the folder must both be set before LoadNearbyLog, which uses them to find and
    // read the file.
    userName = loginName;
    std::string folder = SanitizeLogName(loginName);
    if (folder.empty()) folder = "default_user";
    logFolder = baseFolder / folder;
    // Without the folder the lines stay in memory and logging fails quietly.
    CreatePrivateFolders(logFolder);
    LoadNearbyLog();
}

std::string ChatFloater::FormatTimestamp() const {
    // localClock, when set, takes the place of the system clock for every new line's time.
    const std::tm local = localClock ? localClock() : LocalNow();
    return FormatChatTime(local.tm_hour, local.tm_min);
}

std::string ChatFloater::LogFileName(const std::string& user, const std::string& partner) {
    std::string userPart = SanitizeLogName(user);
    std::string partnerPart = SanitizeLogName(partner);
    // The fallbacks keep both halves of the file name non-empty: two names that sanitize to
    // nothing give "user_partner.txt".
    if (userPart.empty()) userPart = "user";
    if (partnerPart.empty()) partnerPart = "partner";
    return userPart + "_" + partnerPart + ".txt";
}

std::string ChatFloater::LogPartnerName(const ChatSession& session) {
    // A conversation without a real name is filed under its full id, because two ids that share
    // their first eight digits would share the placeholder and so the file.
    if (session.name.empty() || session.name == Placeholder(session.id))
        return session.id.ToString();
    return session.name;
}

void ChatFloater::AppendLogLine(const std::string& fileName, const ChatLine& line) {
    // An empty folder means SetUser has not run yet; the line is then kept in memory only.
    if (logFolder.empty()) return;
    AppendChatLogLine(logFolder / fileName, line);
}

void ChatFloater::LoadNearbyLog() {
    if (logFolder.empty()) return;
    std::lock_guard<std::mutex> lock(sessionsMutex);
    LoadChatLog(logFolder / kNearbyLogFile, false, userName, nearbyLines);
    // A null session means the drawn history is nearby chat. Nothing is redrawn here; marking the
    // view stale makes the next added line rebuild it whole.
    if (historyView.session.IsNull()) historyView.valid = false;
}

void ChatFloater::LoadSessionLog(ChatSession& session) {
    // Called from SessionLocked with sessionsMutex already held, so this method must not lock it
    // again.
    if (logFolder.empty()) return;
    const std::string partner = SanitizeLogName(LogPartnerName(session));
    const std::filesystem::path candidates[] = {
        logFolder / LogFileName(userName, LogPartnerName(session)),
        logFolder / (partner + "_" + SanitizeLogName(userName) + ".txt"),
        logFolder / (partner + ".txt"),
    };
    // The order is a preference: the first file that exists is loaded and the others are ignored.
    // The first pattern is also the one new lines are written to.
    for (const auto& file : candidates) {
        std::error_code error;
        // The error_code overload does not throw, so a path that cannot be examined counts as
        // missing.
        if (!std::filesystem::exists(file, error)) continue;
        LoadChatLog(file, true, userName, session.lines);
        // The conversation can already be on screen without an entry, drawn as empty; that view no
        // longer matches once lines are loaded.
        if (historyView.session == session.id) historyView.valid = false;
        return;
    }
}

ChatLine ChatFloater::NewLine(std::string sender, const Uuid& senderId,
                              const std::string& text) const {
    // Sender and text are cut here, before the line is stored, logged or drawn, so one message
    // cannot take unbounded space in any of them. The source and chat types keep their defaults
    // unless the caller sets them.
    ChatLine line;
    line.time = FormatTimestamp();
    line.sender = Cut(sender, kMaxChatSenderBytes);
    line.senderId = senderId;
    line.text = Cut(text, kMaxChatTextBytes);
    return line;
}

void ChatFloater::AppendLineLocked(std::deque<ChatLine>& lines, ChatLine line) {
    // The oldest lines go first. Callers compare the size before and after to learn how many were
    // dropped, which ShowAddedLine needs to remove the same number of elements.
    lines.push_back(std::move(line));
    while (lines.size() > kMaxChatLines) lines.pop_front();
}

void ChatFloater::EvictIdleSessionLocked() {
    // Finds the lowest lastActivity in one pass, with end() meaning no candidate yet. The active
    // conversation is passed over, so nothing is removed when it is the only one. The log file is
    // left alone.
    auto idle = sessions.end();
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        if (it->first == activeSession) continue;
        if (idle == sessions.end() || it->second.lastActivity < idle->second.lastActivity)
            idle = it;
    }
    if (idle == sessions.end()) return;
    std::printf("[Chat] Conversation limit reached; removed %s\n",
                SanitizeLogText(idle->second.name).c_str());
    std::fflush(stdout);
    sessions.erase(idle);
}

ChatSession& ChatFloater::SessionLocked(const Uuid& id, const std::string& name, bool isGroup) {
    auto it = sessions.find(id);
    // An existing conversation is returned as it is, with name and isGroup ignored; callers that
    // want to change them do so themselves. The reference may be used only while the mutex is
    // held.
    if (it != sessions.end()) return it->second;
    // Room is made before the insertion, so the new conversation cannot be the one chosen for
    // removal.
    if (sessions.size() >= kMaxChatSessions) EvictIdleSessionLocked();
    ChatSession session;
    session.id = id;
    session.name = name.empty() ? Placeholder(id) : Cut(name, kMaxChatSenderBytes);
    session.isGroup = isGroup;
    // Must follow the assignment of id and name, since the log's file name is built from them.
    LoadSessionLog(session);
    session.lastActivity = ++activityCounter;
    return sessions.emplace(id, std::move(session)).first->second;
}

void ChatFloater::AddLocalChat(const msg::ChatFromSimulatorMsg& message) {
    const auto chatType = static_cast<uint8_t>(message.chatType);
    // Chat types 4 and 5 and empty texts leave no line and no log entry.
    if (chatType == 4 || chatType == 5 || message.message.empty()) return;
    std::string sender = message.fromName;
    // With source type 0 the sender stays empty, and HistoryLineMarkup then draws a normal line
    // without a name.
    if (sender.empty() && message.sourceType != 0) sender = "Someone";
    // For any source type but 1 the line carries the owner's id, so a click on the sender's name
    // leads to the owner's profile.
    ChatLine line = NewLine(sender, message.sourceType == 1 ? message.sourceId : message.ownerId,
                            message.message);
    line.sourceType = message.sourceType;
    line.chatType = chatType;
    AppendLogLine(kNearbyLogFile, line);
    bool shown = false;
    size_t before = 0;
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        before = nearbyLines.size();
        AppendLineLocked(nearbyLines, line);
        // Below the limit the size grows by one and this gives 0; at the limit the size stays the
        // same and it gives 1.
        dropped = before + 1 - nearbyLines.size();
        shown = activeSession.IsNull();
    }
    // Drawing waits until the lock is gone because RenderHistory takes the same mutex, which is
    // not recursive.
    if (shown) {
        ShowAddedLine(Uuid(), before, dropped, line);
        ScrollToBottom();
    }
}

void ChatFloater::AddImMessage(const Uuid& partner, const std::string& name,
                               const std::string& text, bool own) {
    if (partner.IsNull() || text.empty()) return;
    ChatLine line = NewLine(!name.empty() ? name : (own ? "You" : "Someone"), partner, text);
    line.isOwn = own;
    std::string logPartner;
    bool shown = false;
    size_t before = 0;
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        // The conversation is created on the first message if need be, with its earlier log read
        // in.
        ChatSession& session = SessionLocked(partner, name, false);
        before = session.lines.size();
        AppendLineLocked(session.lines, line);
        dropped = before + 1 - session.lines.size();
        session.lastActivity = ++activityCounter;
        shown = activeSession == partner;
        if (!shown) session.unread = true;
        // For the user's own line, name is the label "You" that SendInput passes, not the partner,
        // so the file name comes from the conversation.
        if (own)
            logPartner = LogPartnerName(session);
        else
            logPartner = name.empty() ? partner.ToString() : name;
    }
    // Written only after SessionLocked has run. Logged earlier, the first line of a new
    // conversation would be read back from the file and then appended a second time.
    AppendLogLine(LogFileName(userName, logPartner), line);
    RenderTabs();
    if (shown) {
        ShowAddedLine(partner, before, dropped, line);
        ScrollToBottom();
    }
}

void ChatFloater::AddGroupMessage(const Uuid& sessionId, const std::string& senderName,
                                  const Uuid& senderId, const std::string& text, bool own) {
    if (sessionId.IsNull() || text.empty()) return;
    ChatLine line =
        NewLine(own ? "You" : (senderName.empty() ? "Someone" : senderName), senderId, text);
    line.isOwn = own;
    std::string logPartner;
    bool shown = false;
    size_t before = 0;
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        // No group name comes with the message, so a new conversation is first named by its id
        // text, which OpenSession later replaces when it is given a name.
        ChatSession& session = SessionLocked(sessionId, sessionId.ToString(), true);
        // Also turns a conversation first opened as instant messages into a group chat, which
        // changes its icon, its title and the callback SendInput uses.
        session.isGroup = true;
        before = session.lines.size();
        AppendLineLocked(session.lines, line);
        dropped = before + 1 - session.lines.size();
        session.lastActivity = ++activityCounter;
        shown = activeSession == sessionId;
        if (!shown) session.unread = true;
        logPartner = LogPartnerName(session);
    }
    AppendLogLine(LogFileName(userName, logPartner), line);
    RenderTabs();
    if (shown) {
        ShowAddedLine(sessionId, before, dropped, line);
        ScrollToBottom();
    }
}

void ChatFloater::OpenImSession(const Uuid& partner, const std::string& name) {
    OpenSession(partner, name, false);
}

void ChatFloater::OpenGroupSession(const Uuid& sessionId, const std::string& name) {
    OpenSession(sessionId, name, true);
}

void ChatFloater::OpenSession(const Uuid& id, const std::string& name, bool isGroup) {
    if (id.IsNull()) return;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        // Has to be read before SessionLocked, which inserts the entry; a conversation created
        // just now already has the right name.
        const bool existed = sessions.count(id) != 0;
        ChatSession& session = SessionLocked(id, name, isGroup);
        // A placeholder, or the id text a group chat is first named with, gives way to a name;
        // a name is never replaced.
        if (existed && !name.empty() &&
            (session.name.starts_with("(") || session.name == id.ToString()))
            session.name = Cut(name, kMaxChatSenderBytes);
        // Opening an instant-message conversation never turns a group chat into one.
        if (isGroup) session.isGroup = true;
        activeSession = id;
        session.unread = false;
        session.lastActivity = ++activityCounter;
    }
    // RenderTabs and RenderHistory lock the mutex themselves, so they can only be called after the
    // block above has ended.
    RenderTabs();
    RenderHistory();
    if (!IsVisible()) Show();
    FocusInput();
}

void ChatFloater::SelectSession(const Uuid& id) {
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        activeSession = id;
        // Nearby chat has no entry in sessions. An id without an entry still becomes active and is
        // shown with an empty history.
        auto it = id.IsNull() ? sessions.end() : sessions.find(id);
        if (it != sessions.end()) it->second.unread = false;
    }
    RenderTabs();
    RenderHistory();
    FocusInput();
}

void ChatFloater::CloseSession(const Uuid& id) {
    bool wasGroup = false;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        auto it = sessions.find(id);
        if (it != sessions.end()) {
            // Copied before the erase, which invalidates the iterator.
            wasGroup = it->second.isGroup;
            sessions.erase(it);
        }
        // Closing the conversation on screen falls back to nearby chat; closing another one leaves
        // the view where it is.
        if (activeSession == id) activeSession = Uuid();
    }
    // Called without the lock, so the callback may use methods of this class that take it.
    if (wasGroup && onLeaveGroupSession) onLeaveGroupSession(id);
    RenderTabs();
    RenderHistory();
    FocusInput();
}

Uuid ChatFloater::GetActiveSession() const {
    std::lock_guard<std::mutex> lock(sessionsMutex);
    return activeSession;
}

std::deque<ChatLine> ChatFloater::GetNearbyLines() const {
    std::lock_guard<std::mutex> lock(sessionsMutex);
    // A copy made under the lock, so the caller can read it while other threads add lines.
    // GetSession and GetSessionIds do the same.
    return nearbyLines;
}

std::optional<ChatSession> ChatFloater::GetSession(const Uuid& id) const {
    std::lock_guard<std::mutex> lock(sessionsMutex);
    auto it = sessions.find(id);
    if (it == sessions.end()) return std::nullopt;
    return it->second;
}

std::vector<Uuid> ChatFloater::GetSessionIds() const {
    std::lock_guard<std::mutex> lock(sessionsMutex);
    std::vector<Uuid> ids;
    for (const auto& entry : sessions) ids.push_back(entry.first);
    return ids;
}

// --- View --------------------------------------------------------------------------------------

Rml::Element* ChatFloater::Find(const char* id) const {
    Rml::ElementDocument* document = GetDocument();
    // Null while no document is loaded, which callers take as nothing to draw; the model is still
    // updated and OnLoaded draws it later.
    return document ? document->GetElementById(id) : nullptr;
}

void ChatFloater::OnLoaded() {
    if (Rml::Element* input = Find("chat-input")) {
        input->AddEventListener("keydown", &keyListener, false);
        // The observer pointer turns null when the element is destroyed, so the destructor does
        // not touch a dead input.
        keyListenerTarget = input->GetObserverPtr();
    }
    Listen(Find("btn-send"), "click");
    // The listener sits on the container because RenderTabs replaces the tabs inside it, and
    // listeners on single tabs would go with them. The same holds for the lines in the history.
    Listen(Find("chat-sidebar"), "click");
    Listen(Find("chat-history"), "click");
    // Bottom left of a 1280 x 720 screen, below the world's middle.
    SetPosition(16, 360);
    SetSize(560, 340);
    RenderTabs();
    RenderHistory();
}

void ChatFloater::OnShow() {
    RenderTabs();
    RenderHistory();
    ScrollToBottom();
    FocusInput();
}

void ChatFloater::OnResize(int, int) { ScrollToBottom(); }

std::string ChatFloater::TabLabelLocked(const ChatSession& session) const {
    // The resolver is called with sessionsMutex held, so it must not call back into a method that
    // locks it.
    if (session.isGroup || !resolveDisplayName) return session.name;
    return resolveDisplayName(session.id, session.name);
}

void ChatFloater::RenderTabs() {
    Rml::Element* list = Find("chat-tabs-list");
    if (!list) return;
    std::string markup;
    std::string title;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        markup += "<div class=\"chat-tab ";
        if (activeSession.IsNull()) markup += "active";
        // ProcessEvent reads "nearby" back from this attribute and turns it into the null id.
        markup +=
            "\" data-session=\"nearby\"><span class=\"tab-icon\">&#xf086;</span> <span "
            "class=\"tab-label\">Nearby</span></div>";
        for (const auto& [id, session] : sessions) {
            const std::string idText = id.ToString();
            markup += "<div class=\"chat-tab ";
            if (id == activeSession) markup += "active ";
            if (session.unread) markup += "unread";
            markup += "\" data-session=\"" + idText + "\"><span class=\"tab-icon\">";
            markup += session.isGroup ? "&#xf0c0;" : "&#xf075;";
            markup += "</span> <span class=\"tab-label\">";
            // Names come from other users and are escaped, so that they cannot add markup to the
            // tab.
            AppendEscapedMarkup(TabLabelLocked(session), true, markup);
            markup += "</span><span class=\"tab-close\" data-close-session=\"" + idText +
                      "\">&#xf00d;</span></div>";
        }
        if (activeSession.IsNull()) {
            title = "Nearby Chat";
        } else if (auto it = sessions.find(activeSession); it == sessions.end()) {
            title = "Direct Message";
        } else {
            title = it->second.isGroup ? "Group: " : "IM: ";
            AppendEscapedMarkup(TabLabelLocked(it->second), true, title);
        }
    }
    // The markup is complete by now, so the document is changed without holding the lock.
    list->SetInnerRML(markup);
    if (Rml::Element* heading = Find("session-title")) heading->SetInnerRML(title);
}

std::string ChatFloater::HistoryLineMarkup(const ChatLine& line, bool conversationShown) const {
    std::string name = line.sender;
    // Resolved each time the line is drawn, so a name learned later shows up on the next rebuild
    // while the stored sender stays as it arrived.
    if (!line.senderId.IsNull() && !line.isOwn && resolveDisplayName)
        name = resolveDisplayName(line.senderId, line.sender);
    // The first match wins: the user's own lines come before any source type, and only the last
    // two cases depend on whether a conversation or nearby chat is shown.
    const char* senderClass = line.isOwn             ? "chat-sender-me"
                              : line.sourceType == 2 ? "chat-sender-object"
                              : line.sourceType == 0 ? "chat-sender-system"
                              : conversationShown    ? "chat-sender-them"
                                                     : "chat-sender-agent";
    const char* typeClass = line.chatType == 3   ? "chat-type-emote"
                            : line.chatType == 2 ? "chat-type-shout"
                            : line.chatType == 0 ? "chat-type-whisper"
                                                 : "";
    // The span is left open here; the two branches below close it, one with a colon and one
    // without.
    std::string sender = "<span class=\"chat-sender ";
    sender += senderClass;
    // The link in data-kgurl makes a click on the name open the profile, through ProcessEvent and
    // the dispatcher. Lines without an id get a plain name.
    if (!line.senderId.IsNull())
        sender += " chat-sender-clickable\" data-kgurl=\"kgurl://agent/" +
                  line.senderId.ToString() + "/about\">";
    else
        sender += "\">";
    AppendEscapedMarkup(name, true, sender);

    std::string markup = "<div class=\"chat-line ";
    markup += typeClass;
    markup += "\">";
    if (!line.time.empty()) {
        // Reloaded times come from a file: escaped like any other text.
        markup += "<span class=\"chat-time\">";
        AppendEscapedMarkup(line.time, true, markup);
        markup += "</span> ";
    }
    // An emote reads as one sentence, "Ann waves", with the name inside the message span; other
    // types give "Ann: waves".
    if (line.chatType == 3) {
        markup += "<span class=\"chat-msg\">" + sender + "</span> ";
        markup += LinkifyChatText(line.text);
        markup += "</span>";
    } else {
        if (!line.sender.empty()) markup += sender + ":</span> ";
        markup += "<span class=\"chat-msg\">";
        markup += LinkifyChatText(line.text);
        markup += "</span>";
    }
    markup += "</div>";
    return markup;
}

void ChatFloater::RenderHistory() {
    Rml::Element* history = Find("chat-history");
    if (!history) return;
    std::deque<ChatLine> lines;
    Uuid shown;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        shown = activeSession;
        if (shown.IsNull()) {
            lines = nearbyLines;
        } else if (auto it = sessions.find(shown); it != sessions.end()) {
            // The lines are copied so that the markup, and the calls to resolveDisplayName in it,
            // run without the lock.
            lines = it->second.lines;
        }
    }
    std::string markup;
    for (const ChatLine& line : lines) markup += HistoryLineMarkup(line, !shown.IsNull());
    history->SetInnerRML(markup);
    // Records which element, conversation and number of lines were drawn; ShowAddedLine compares
    // against this before it patches.
    historyView = {history->GetObserverPtr(), shown, lines.size(), true};
}

void ChatFloater::ShowAddedLine(const Uuid& session, size_t heldBefore, size_t dropped,
                                const ChatLine& line) {
    Rml::Element* history = Find("chat-history");
    if (!history) return;
    // The view may be patched only if it shows exactly the lines held before this one. A different
    // element, conversation or count leads to a full rebuild, which reads the current lines and so
    // includes the new one. The last test keeps the unsigned subtraction below from wrapping.
    const bool current = historyView.valid && historyView.element.get() == history &&
                         historyView.session == session && historyView.lines == heldBefore &&
                         static_cast<size_t>(history->GetNumChildren()) == heldBefore &&
                         dropped <= heldBefore;
    if (!current) {
        RenderHistory();
        return;
    }
    // Dropped lines are the oldest and so the first children. With 500 lines held and 1 dropped,
    // one element leaves the front, one joins the end, and the count is 500 - 1 + 1 = 500.
    history->ReplaceChildrenRML(0, static_cast<int>(dropped), "");
    history->ReplaceChildrenRML(history->GetNumChildren(), 0,
                                HistoryLineMarkup(line, !session.IsNull()));
    historyView.lines = heldBefore - dropped + 1;
    // Each line builds one element; anything else is drawn whole the next time.
    if (static_cast<size_t>(history->GetNumChildren()) != historyView.lines)
        historyView.valid = false;
}

void ChatFloater::Refresh() {
    RenderTabs();
    RenderHistory();
}

void ChatFloater::ScrollToBottom() {
    if (Rml::Element* history = Find("chat-history"))
        history->SetScrollTop(history->GetScrollHeight());
}

void ChatFloater::FocusInput() {
    if (Rml::Element* input = Find("chat-input")) input->Focus();
}

// --- Input -------------------------------------------------------------------------------------

void ChatFloater::InputKeyListener::ProcessEvent(Rml::Event& event) {
    if (event.GetType() != "keydown") return;
    const int key = event.GetParameter<int>("key_identifier", 0);
    // Other keys pass through untouched, so normal typing reaches the input.
    if (key != Rml::Input::KI_RETURN && key != Rml::Input::KI_NUMPADENTER) return;
    floater_->SendInput();
    event.StopPropagation();
}

void ChatFloater::SendInput() {
    // The cast gives null both for a missing element and for one that is not a form control.
    auto* input = dynamic_cast<Rml::ElementFormControl*>(Find("chat-input"));
    if (!input) return;
    const std::string value = input->GetValue();
    if (value.empty()) return;
    const std::string text = TrimInput(value);
    if (text.empty()) return;
    // Text of blanks only returns above and stays in the box; anything else is cleared before the
    // callbacks run.
    input->SetValue("");

    Uuid shown;
    bool group = false;
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        // Copied under the lock so that the callbacks and AddImMessage, which locks again, run
        // without it.
        shown = activeSession;
        auto it = sessions.find(shown);
        group = it != sessions.end() && it->second.isGroup;
    }
    if (!shown.IsNull()) {
        if (group) {
            // The grid echoes the user's group message back; it is shown then.
            if (onSendGroupMessage) onSendGroupMessage(shown, text);
            return;
        }
        // An instant message is added to the history here, before it is handed to onSendIm.
        AddImMessage(shown, "You", text, true);
        if (onSendIm) onSendIm(shown, text);
        return;
    }
    // Command prefixes and channels apply to nearby chat only; in a conversation "/me " is sent as
    // typed. No line is added on this path: nearby lines enter the history through AddLocalChat.
    const OutgoingChat chat = ParseOutgoingChat(text);
    if (onSendChat) onSendChat(chat.text, chat.type, chat.channel);
}

void ChatFloater::ProcessEvent(Rml::Event& event) {
    if (event.GetType() != "click") {
        Floater::ProcessEvent(event);
        return;
    }
    Rml::Element* root = GetDocument();
    // Walks from the clicked element towards the root and acts on the first match. The close mark
    // lies inside its tab, so a click on it meets data-close-session before the tab's
    // data-session.
    for (Rml::Element* e = event.GetTargetElement(); e && e != root; e = e->GetParentNode()) {
        if (e->HasAttribute("data-kgurl")) {
            KgUrlDispatcher::Instance().Dispatch(e->GetAttribute<std::string>("data-kgurl", ""));
            event.StopPropagation();
            return;
        }
        if (e->GetId() == "btn-send") {
            SendInput();
            event.StopPropagation();
            return;
        }
        if (e->HasAttribute("data-close-session")) {
            // Must be followed by a return: CloseSession rebuilds the tab list, so e may be gone
            // afterwards and the walk cannot go on.
            CloseSession(Uuid::FromString(e->GetAttribute<std::string>("data-close-session", "")));
            event.StopPropagation();
            return;
        }
        if (e->HasAttribute("data-session")) {
            const std::string value = e->GetAttribute<std::string>("data-session", "");
            SelectSession(value == "nearby" ? Uuid() : Uuid::FromString(value));
            event.StopPropagation();
            return;
        }
    }
    Floater::ProcessEvent(event);
}

}  // namespace kt::ui
