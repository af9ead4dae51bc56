#pragma once
// The people window: the user's friends and the avatars nearby as two tabs of cards with a search
// box. A card names the person, shows online state or distance, and offers profile and instant
// message actions through callbacks. The window also keeps the legacy names the grid reported
// and asks for the names it lacks.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "msg/social_messages.h"
#include "services/login.h"
#include "ui/floater.h"

namespace kt::ui {

struct FriendEntry {
    Uuid id;
    std::string name;  // empty until known
    bool online = false;
    int32_t rightsGiven = 0;
    int32_t rightsHad = 0;
};

// One avatar near the user.
struct NearbyAvatar {
    uint32_t localId = 0;
    Uuid agentId;           // may be null
    std::string name;       // may be empty
    float distance = 0.0f;  // metres
};

class PeopleFloater : public Floater {
public:
    using Clock = std::chrono::steady_clock;
    // An id is passed to requestNames at most once in this time.
    static constexpr std::chrono::seconds kNameRequestInterval{30};
    // Names kept for agents that are not friends; the oldest goes first beyond this.
    static constexpr size_t kMaxOtherNames = 4096;

    PeopleFloater();
    ~PeopleFloater() override;

    void ProcessEvent(Rml::Event& event) override;
    void OnShow() override;
    void OnLoaded() override;

    void SetFriends(const std::vector<BuddyListEntry>& buddies);
    void SetNearby(const std::vector<NearbyAvatar>& avatars);
    void UpdateNames(const msg::UUIDNameReplyMsg& reply);
    void SetFriendOnline(const Uuid& agentId, bool online);
    bool IsFriend(const Uuid& agentId) const;
    std::string GetFriendName(const Uuid& agentId) const;
    void RequestMissingNames();
    void SelectTab(bool friends);
    void RenderFriends();
    void RenderNearby();

    bool IsShowingFriends() const { return showFriends; }
    size_t KnownNameCount() const;

    // The legacy name the grid gives: the first name, then the last name unless it is empty or
    // exactly "Resident".
    static std::string LegacyName(const std::string& firstName, const std::string& lastName);

    std::function<void(const std::vector<Uuid>&)> requestNames;
    std::function<void(const Uuid& agentId, const std::string& name)> onOpenIm;
    std::function<void(const Uuid& agentId, const std::string& name)> onOpenProfile;
    std::function<void(const Uuid& agentId)> onTeleportTo;
    // The clock that spaces name requests; a seam for tests.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

private:
    class SearchListener : public Rml::EventListener {
    public:
        explicit SearchListener(PeopleFloater* owner) : floater(owner) {}
        void ProcessEvent(Rml::Event& event) override;

    private:
        PeopleFloater* floater;
    };
    class TabClickListener : public Rml::EventListener {
    public:
        explicit TabClickListener(PeopleFloater* owner) : floater(owner) {}
        void ProcessEvent(Rml::Event& event) override;

    private:
        PeopleFloater* floater;
    };

    // Under peopleMutex: records a name, evicting the oldest names of non-friends past the limit.
    void StoreNameLocked(const Uuid& id, const std::string& name);

    // Guards friends, knownNames, otherNameOrder, nearby and lastAsked; never held while markup
    // is built or a callback runs.
    mutable std::mutex peopleMutex;
    bool showFriends = true;
    std::string filterText;
    std::map<Uuid, FriendEntry> friends;
    std::map<Uuid, std::string> knownNames;
    // Ids of known names that were not friends when stored, oldest first.
    std::deque<Uuid> otherNameOrder;
    std::vector<NearbyAvatar> nearby;
    // When each id was last passed to requestNames.
    std::map<Uuid, Clock::time_point> lastAsked;
    // The markup the nearby list holds now.
    std::string lastNearbyMarkup;
    SearchListener searchListener{this};
    TabClickListener tabClickListener{this};
};

}  // namespace kt::ui
