/*
 * Fills and shows the window for a single group notice, and formats notice dates and sender links
 * for the list window as well. ShowNotice writes all fields and then shows the window;
 * RefreshSender redraws the sender line alone, for when the name lookups have new answers. Clicks
 * bubble up to ProcessEvent, which opens links or closes the window.
 */
#include "ui/group_notice_floater.h"

#include <ctime>

#include "core/markup_text.h"
#include "ui/app_url.h"

namespace kt::ui {

// Also returns empty text if the local time cannot be worked out or the result does not fit the
// 64-byte buffer, where strftime returns 0.
std::string FormatNoticeTime(uint32_t stamp, const char* format) {
    if (stamp == 0) return {};
    const std::time_t seconds = static_cast<std::time_t>(stamp);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return {};
    char text[64];
    const size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

// The display name is escaped, but linkClass goes into the markup as it is, so it must be a plain
// class name.
std::string NoticeSenderMarkup(const std::string& displayName, const Uuid& agentId,
                               const char* linkClass) {
    if (agentId.IsNull()) return EscapeMarkupText(displayName);
    return std::string("<span class=\"") + linkClass + "\" data-kgurl=\"kgurl://agent/" +
           agentId.ToString() + "/about\">" + EscapeMarkupText(displayName) + "</span>";
}

GroupNoticeFloater::GroupNoticeFloater() : Floater("group-notice", "UI/group_notice.rml") {}

void GroupNoticeFloater::OnLoaded() {
    Rml::ElementDocument* document = GetDocument();
    Listen(document->GetElementById("btn-notice-close"), "click");
    // The sender's link is created anew by SetInnerRML, so the click is caught on the enclosing
    // window element, which persists.
    Listen(document->GetElementById("floater-window"), "click");
}

void GroupNoticeFloater::OnShow() { BringToFront(); }

void GroupNoticeFloater::ShowNotice(const std::string& groupName, const std::string& sender,
                                    const std::string& subject, const std::string& body,
                                    uint32_t timestamp) {
    Rml::ElementDocument* document = GetDocument();
    if (!document) return;
    if (Rml::Element* group = document->GetElementById("notice-group-name"))
        group->SetInnerRML(EscapeMarkupText(groupName.empty() ? "Group Notice" : groupName));
    // Every field belongs to the new notice, the sender line too: an empty sender clears it
    // rather than leaving the previous notice's sender in place.
    senderName = sender;
    RenderSender();
    if (Rml::Element* subjectLine = document->GetElementById("notice-subject"))
        subjectLine->SetInnerRML(EscapeMarkupText(subject.empty() ? "(no subject)" : subject));
    if (Rml::Element* date = document->GetElementById("notice-date")) {
        const std::string text = FormatNoticeTime(timestamp, "%Y-%m-%d %H:%M");
        date->SetInnerRML(EscapeMarkupText(text));
        date->SetClass("hidden", text.empty());
    }
    if (Rml::Element* bodyText = document->GetElementById("notice-body"))
        bodyText->SetInnerRML(EscapeMarkupText(body));
    // Shown after the fields are filled, so a hidden window does not appear with the previous
    // notice's text.
    Show();
    BringToFront();
}

void GroupNoticeFloater::RefreshSender() { RenderSender(); }

// Both lookups use the stored name and are optional: without the first the name is shown
// unchanged, without the second it is plain text and no link. An empty display name blanks the
// line.
void GroupNoticeFloater::RenderSender() {
    Rml::ElementDocument* document = GetDocument();
    Rml::Element* from = document ? document->GetElementById("notice-from") : nullptr;
    if (!from) return;
    if (senderName.empty()) {
        from->SetInnerRML("");
        return;
    }
    const std::string displayName =
        resolveDisplayNameByName ? resolveDisplayNameByName(senderName) : senderName;
    if (displayName.empty()) {
        from->SetInnerRML("");
        return;
    }
    const Uuid agentId = resolveAgentIdByName ? resolveAgentIdByName(senderName) : Uuid();
    from->SetInnerRML("From " + NoticeSenderMarkup(displayName, agentId, "notice-from-link"));
}

// The base class goes first to handle its own buttons and raising. The climb from the target then
// lets a click on a nested element count for the link or button around it.
void GroupNoticeFloater::ProcessEvent(Rml::Event& event) {
    Floater::ProcessEvent(event);
    if (event.GetType() != "click") return;
    Rml::Element* root = GetDocument();
    for (Rml::Element* e = event.GetTargetElement(); e && e != root; e = e->GetParentNode()) {
        if (e->HasAttribute("data-kgurl")) {
            KgUrlDispatcher::Instance().Dispatch(e->GetAttribute<std::string>("data-kgurl", ""));
            event.StopPropagation();
            return;
        }
        if (e->GetId() == "btn-notice-close") {
            Hide();
            event.StopPropagation();
            return;
        }
    }
}

}  // namespace kt::ui
