/*
 * Lists the notices of one group and holds the panel for writing a new one. ShowForGroup sets the
 * group, empties the list and asks for notices through onRequestNotices; the answer comes back
 * through SetNotices, which redraws the list. Clicks on rows, sender links and compose buttons all
 * arrive in ProcessEvent and leave through callbacks or the URL dispatcher. noticesMutex guards
 * the notices vector alone, and RenderList works on a copy.
 */
#include "ui/group_notices_floater.h"

#include <algorithm>

#include "core/markup_text.h"
#include "ui/app_url.h"
#include "ui/group_notice_floater.h"

namespace kt::ui {

namespace {

// Null when the document or the id is missing, or when the element is not a form control, so
// callers check the result.
Rml::ElementFormControl* FormControl(Rml::ElementDocument* document, const char* id) {
    return document ? dynamic_cast<Rml::ElementFormControl*>(document->GetElementById(id))
                    : nullptr;
}

// The receiving side splits "subject|message" at the first bar.
std::string WithoutBars(const std::string& subject) {
    // A bar becomes a two-byte sequence, so the result can outgrow the reserved size: the 3 bytes
    // of "a|b" come out as 4.
    std::string out;
    out.reserve(subject.size());
    for (char c : subject) {
        if (c == '|')
            out += "\xC2\xA6";
        else
            out += c;
    }
    return out;
}

}  // namespace

GroupNoticesFloater::GroupNoticesFloater() : Floater("group-notices", "UI/group_notices.rml") {}

void GroupNoticesFloater::OnLoaded() {
    Rml::ElementDocument* document = GetDocument();
    // The list container is listened to instead of its rows, because RenderList replaces the rows
    // each time and their clicks bubble up to it.
    for (const char* id :
         {"btn-new-notice", "btn-notice-cancel", "btn-notice-send", "notices-list"})
        Listen(document->GetElementById(id), "click");
}

void GroupNoticesFloater::OnShow() { BringToFront(); }

// The order matters: groupId is set and the old notices are cleared before the request goes out,
// so that even an immediate answer is accepted by SetNotices and not wiped afterwards.
void GroupNoticesFloater::ShowForGroup(const Uuid& id, const std::string& name) {
    groupId = id;
    groupName = name;
    {
        // The inner scope frees the lock before RenderList takes it again; std::mutex is not
        // recursive, so holding it would deadlock.
        std::lock_guard<std::mutex> lock(noticesMutex);
        notices.clear();
    }
    ShowCompose(false);
    if (Rml::ElementDocument* document = GetDocument()) {
        if (Rml::Element* title = document->GetElementById("notices-group-name"))
            title->SetInnerRML(EscapeMarkupText(name.empty() ? "Group Notices" : name));
    }
    RenderList();
    if (onRequestNotices) onRequestNotices(groupId);
    Show();
    BringToFront();
}

void GroupNoticesFloater::SetNotices(const Uuid& id,
                                     const std::vector<GroupNoticeListEntry>& list) {
    // Drops an answer that arrives after the window has moved on to another group, or before any
    // group was chosen.
    if (groupId.IsNull() || id != groupId) return;
    {
        std::lock_guard<std::mutex> lock(noticesMutex);
        notices = list;
    }
    RenderList();
}

void GroupNoticesFloater::Refresh() { RenderList(); }

// Copies the notices under the lock, then sorts and renders without it, so the name lookups do not
// run while the mutex is held.
void GroupNoticesFloater::RenderList() {
    Rml::ElementDocument* document = GetDocument();
    if (!document) return;
    Rml::Element* list = document->GetElementById("notices-list");
    Rml::Element* status = document->GetElementById("notices-status");
    if (!list || !status) return;
    std::vector<GroupNoticeListEntry> sorted;
    {
        std::lock_guard<std::mutex> lock(noticesMutex);
        sorted = notices;
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const GroupNoticeListEntry& a, const GroupNoticeListEntry& b) {
                  // Newest first. Notices with equal stamps have no fixed order among themselves,
                  // since std::sort is not stable.
                  return a.timestamp > b.timestamp;
              });
    if (sorted.empty()) {
        status->SetInnerRML("");
        list->SetInnerRML(
            "<div style=\"color:#64748b;padding:16px;text-align:center;\">No notices</div>");
        return;
    }
    status->SetInnerRML(std::to_string(sorted.size()) + " notice" +
                        (sorted.size() == 1 ? "" : "s"));
    std::string markup;
    for (const GroupNoticeListEntry& notice : sorted) {
        const std::string displayName =
            resolveDisplayNameByName ? resolveDisplayNameByName(notice.fromName) : notice.fromName;
        const Uuid agentId = resolveAgentIdByName ? resolveAgentIdByName(notice.fromName) : Uuid();
        // ProcessEvent reads data-uuid back to learn which notice was clicked.
        markup += "<div class=\"notice-row\" data-uuid=\"" + notice.noticeId.ToString() + "\">";
        markup += "<div class=\"notice-row-icon\">&#xf0f3;</div>";
        markup += "<div class=\"notice-row-info\"><div class=\"notice-row-subject\">";
        // Subject and sender come from other users, so they are escaped before they join the
        // markup.
        markup += EscapeMarkupText(notice.subject.empty() ? "(no subject)" : notice.subject);
        markup += "</div><div class=\"notice-row-meta\">";
        markup += NoticeSenderMarkup(displayName, agentId, "notice-row-from-link");
        if (notice.timestamp != 0)
            markup +=
                " &#8226; " + EscapeMarkupText(FormatNoticeTime(notice.timestamp, "%Y-%m-%d"));
        if (notice.hasAttachment) markup += " &#8226; attachment";
        markup += "</div></div></div>";
    }
    list->SetInnerRML(markup);
}

// Opening empties both fields and puts the cursor in the subject; closing only hides the panel.
// composeVisible is kept for the toggle in ProcessEvent.
void GroupNoticesFloater::ShowCompose(bool visible) {
    composeVisible = visible;
    Rml::ElementDocument* document = GetDocument();
    if (!document) return;
    if (Rml::Element* panel = document->GetElementById("notices-compose"))
        panel->SetClass("hidden", !visible);
    if (!visible) return;
    if (Rml::ElementFormControl* subject = FormControl(document, "notices-compose-subject")) {
        subject->SetValue("");
        subject->Focus();
    }
    if (Rml::ElementFormControl* message = FormControl(document, "notices-compose-message"))
        message->SetValue("");
}

void GroupNoticesFloater::SendNotice() {
    Rml::ElementDocument* document = GetDocument();
    if (!document) return;
    Rml::ElementFormControl* subjectField = FormControl(document, "notices-compose-subject");
    Rml::ElementFormControl* messageField = FormControl(document, "notices-compose-message");
    const std::string subject = subjectField ? subjectField->GetValue() : std::string();
    const std::string message = messageField ? messageField->GetValue() : std::string();
    // One filled field is enough to send. With both empty nothing happens and the panel stays
    // open.
    if (subject.empty() && message.empty()) return;
    // Only the subject loses its bars. The split is made at the first one, so bars in the message
    // do no harm.
    if (onSendNotice) onSendNotice(groupId, WithoutBars(subject), message);
    ShowCompose(false);
}

void GroupNoticesFloater::ProcessEvent(Rml::Event& event) {
    Floater::ProcessEvent(event);
    if (event.GetType() != "click") return;
    Rml::Element* root = GetDocument();
    // Climbs from the innermost element and stops at the first match. A sender link lies inside a
    // row, so clicking it opens the profile and not the notice.
    for (Rml::Element* e = event.GetTargetElement(); e && e != root; e = e->GetParentNode()) {
        const std::string& id = e->GetId();
        if (id == "btn-new-notice") {
            ShowCompose(!composeVisible);
        } else if (id == "btn-notice-cancel") {
            ShowCompose(false);
        } else if (id == "btn-notice-send") {
            SendNotice();
        } else if (e->HasAttribute("data-kgurl")) {
            KgUrlDispatcher::Instance().Dispatch(e->GetAttribute<std::string>("data-kgurl", ""));
        } else if (e->HasAttribute("data-uuid")) {
            const std::string idText = e->GetAttribute<std::string>("data-uuid", "");
            if (!idText.empty() && onOpenNotice) onOpenNotice(Uuid::FromString(idText));
        } else {
            // No match on this element, so the search moves to its parent. The branches that do
            // match fall through to the lines below, which stop the event and end the search.
            continue;
        }
        event.StopPropagation();
        return;
    }
}

}  // namespace kt::ui
