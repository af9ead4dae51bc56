#pragma once
// The window that shows one received group notice: group, sender (a link to the sender's profile
// once the sender's agent id is known), subject, date and body.

#include <cstdint>
#include <functional>
#include <string>

#include "core/uuid.h"
#include "ui/floater.h"

namespace kt::ui {

// A notice time stamp (Unix seconds) as local time in a strftime format; empty for the stamp 0.
std::string FormatNoticeTime(uint32_t stamp, const char* format);

// A notice sender as markup: with a known agent id a span of class `linkClass` whose data-kgurl
// opens the agent's profile, else the escaped display name alone.
std::string NoticeSenderMarkup(const std::string& displayName, const Uuid& agentId,
                               const char* linkClass);

class GroupNoticeFloater : public Floater {
public:
    GroupNoticeFloater();
    ~GroupNoticeFloater() override = default;

    void ProcessEvent(Rml::Event& event) override;
    void OnShow() override;
    void OnLoaded() override;

    void ShowNotice(const std::string& groupName, const std::string& senderName,
                    const std::string& subject, const std::string& body, uint32_t timestamp);
    void RefreshSender();
    // Draws the "From" line; a notice without a sender leaves it empty.
    void RenderSender();

    const std::string& GetSenderName() const { return senderName; }

    std::function<std::string(const std::string& legacyName)> resolveDisplayNameByName;
    std::function<Uuid(const std::string& legacyName)> resolveAgentIdByName;

private:
    std::string senderName;
};

}  // namespace kt::ui
