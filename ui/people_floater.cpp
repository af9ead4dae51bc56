/*
 * Keeps friends, nearby avatars and a cache of names, and draws the two lists as filtered, sorted
 * cards. New data is stored under peopleMutex, ids still without a name are passed to
 * requestNames, and the reply comes back through UpdateNames, which fills in the names and
 * redraws. Rendering copies the data under the lock and builds markup from the copy. The buttons
 * in that markup carry an action, an id and a name as attributes, which ProcessEvent reads back to
 * choose a callback. Methods that lock must not be called with the mutex held, since it is not
 * recursive.
 */
#include "ui/people_floater.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>

#include "core/markup_text.h"
#include "core/utf8_text.h"

namespace kt::ui {

namespace {

// The distance with one decimal, written the same whatever the process locale.
std::string DistanceText(float metres) {
    // The largest float has 39 digits before the point; with a sign, the point and one decimal
    // that makes 42 characters, so 64 is enough.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, metres, std::chars_format::fixed, 1);
    if (result.ec != std::errc()) return "?";
    return std::string(buffer, result.ptr);
}

// The two action buttons of a card: profile and instant message for `id` under `label`.
void AppendActions(std::string& markup, const Uuid& id, const std::string& label) {
    // ProcessEvent reads these attributes back on a click, so their names and the action words
    // must match the ones it looks for. The label is escaped because it is placed inside markup.
    const std::string idText = id.ToString();
    const std::string escaped = EscapeChatHtml(label);
    markup += "<div class=\"btn-action\" data-action=\"profile\" data-uuid=\"" + idText +
              "\" data-name=\"" + escaped + "\" title=\"View Profile\">&#xf007;</div>";
    markup += "<div class=\"btn-action\" data-action=\"im\" data-uuid=\"" + idText +
              "\" data-name=\"" + escaped + "\" title=\"Instant Message\">&#xf075;</div>";
}

// `filter` must already be in lower case, since only the label is converted here. It may match
// anywhere in the label: "ann" finds "Joanna".
bool Matches(const std::string& label, const std::string& filter) {
    return filter.empty() || ToLowerAscii(label).find(filter) != std::string::npos;
}

// Nearest first; a distance that is not a number goes last (sorting on it would be undefined).
bool NearerThan(const NearbyAvatar& a, const NearbyAvatar& b) {
    const bool aNan = std::isnan(a.distance);
    const bool bNan = std::isnan(b.distance);
    // With exactly one NaN, `a` comes first only if `b` is the NaN: 5 against NaN gives true, NaN
    // against 5 gives false. Two NaNs count as equal, which keeps the ordering valid for
    // std::sort.
    if (aNan != bNan) return bNan;
    if (aNan) return false;
    return a.distance < b.distance;
}

}  // namespace

PeopleFloater::PeopleFloater() : Floater("floater-people", "UI/people.rml") {}

// Both listeners are members, so they are detached before they are destroyed.
PeopleFloater::~PeopleFloater() {
    DetachListener(&searchListener);
    DetachListener(&tabClickListener);
}

// "Jane" with "Resident" or with an empty last name gives "Jane"; "Jane" with "Doe" gives "Jane
// Doe".
std::string PeopleFloater::LegacyName(const std::string& firstName, const std::string& lastName) {
    if (lastName.empty() || lastName == "Resident") return firstName;
    return firstName + " " + lastName;
}

// The caller holds peopleMutex. otherNameOrder lists ids in the order their names first arrived; a
// later update of a known name changes the text but not its place, so an id is not queued twice.
void PeopleFloater::StoreNameLocked(const Uuid& id, const std::string& name) {
    const bool inserted = knownNames.insert_or_assign(id, name).second;
    if (!inserted || friends.count(id)) return;
    otherNameOrder.push_back(id);
    // The id leaves the queue even when its name is kept because it has become a friend's, so
    // friends' names stop counting towards the limit.
    while (otherNameOrder.size() > kMaxOtherNames) {
        const Uuid oldest = otherNameOrder.front();
        otherNameOrder.pop_front();
        // A friend's name is kept whatever its age.
        if (!friends.count(oldest)) knownNames.erase(oldest);
    }
}

size_t PeopleFloater::KnownNameCount() const {
    std::lock_guard<std::mutex> lock(peopleMutex);
    return knownNames.size();
}

// Entries are merged by id: a friend absent from `buddies` stays in the map, and one present is
// written anew as offline until SetFriendOnline reports otherwise. A name already in the cache is
// used at once, which spares a request.
void PeopleFloater::SetFriends(const std::vector<BuddyListEntry>& buddies) {
    {
        // The block ends the lock before the calls below, which take the same mutex themselves and
        // would otherwise deadlock.
        std::lock_guard<std::mutex> lock(peopleMutex);
        for (const BuddyListEntry& buddy : buddies) {
            FriendEntry entry;
            entry.id = buddy.buddyId;
            auto known = knownNames.find(buddy.buddyId);
            if (known != knownNames.end()) entry.name = known->second;
            entry.online = false;
            entry.rightsGiven = static_cast<int32_t>(buddy.rightsGiven);
            entry.rightsHad = static_cast<int32_t>(buddy.rightsHas);
            friends[buddy.buddyId] = entry;
        }
    }
    RequestMissingNames();
    RenderFriends();
}

void PeopleFloater::SetNearby(const std::vector<NearbyAvatar>& avatars) {
    {
        std::lock_guard<std::mutex> lock(peopleMutex);
        nearby = avatars;
        for (NearbyAvatar& avatar : nearby) {
            auto known = knownNames.find(avatar.agentId);
            // A cached name replaces the one delivered with the avatar; without one, the delivered
            // name stays, possibly empty.
            if (known != knownNames.end()) avatar.name = known->second;
        }
    }
    RequestMissingNames();
    RenderNearby();
}

// Each name goes to the cache and also into the copies held by the friend entry and the nearby
// avatars, because rendering reads those copies and not the cache.
void PeopleFloater::UpdateNames(const msg::UUIDNameReplyMsg& reply) {
    {
        std::lock_guard<std::mutex> lock(peopleMutex);
        for (const msg::AgentNameEntry& entry : reply.names) {
            const std::string name = LegacyName(entry.firstName, entry.lastName);
            StoreNameLocked(entry.id, name);
            auto buddy = friends.find(entry.id);
            if (buddy != friends.end()) buddy->second.name = name;
            for (NearbyAvatar& avatar : nearby) {
                if (avatar.agentId == entry.id) avatar.name = name;
            }
        }
    }
    RenderFriends();
    RenderNearby();
}

void PeopleFloater::SetFriendOnline(const Uuid& agentId, bool online) {
    {
        std::lock_guard<std::mutex> lock(peopleMutex);
        auto buddy = friends.find(agentId);
        // An id that is not in the friends map is ignored; no entry is created for it.
        if (buddy != friends.end()) buddy->second.online = online;
    }
    RenderFriends();
}

bool PeopleFloater::IsFriend(const Uuid& agentId) const {
    if (agentId.IsNull()) return false;
    std::lock_guard<std::mutex> lock(peopleMutex);
    return friends.count(agentId) != 0;
}

// The cache is searched first, so a name is also returned for someone who is not a friend if it is
// known. The result is empty when no name has arrived.
std::string PeopleFloater::GetFriendName(const Uuid& agentId) const {
    if (agentId.IsNull()) return {};
    std::lock_guard<std::mutex> lock(peopleMutex);
    auto known = knownNames.find(agentId);
    if (known != knownNames.end()) return known->second;
    auto buddy = friends.find(agentId);
    if (buddy != friends.end()) return buddy->second.name;
    return {};
}

// Works in three steps: collect ids without a name, drop those asked for too recently, then make
// the request with the lock released.
void PeopleFloater::RequestMissingNames() {
    std::vector<Uuid> ids;
    {
        std::lock_guard<std::mutex> lock(peopleMutex);
        for (const auto& [id, buddy] : friends) {
            if (buddy.name.empty() && !knownNames.count(id)) ids.push_back(id);
        }
        for (const NearbyAvatar& avatar : nearby) {
            if (avatar.name.empty() && !avatar.agentId.IsNull() &&
                !knownNames.count(avatar.agentId))
                ids.push_back(avatar.agentId);
        }
        // Leaving here when no callback is set means no time is recorded, so the ids are not held
        // back once a callback exists.
        if (ids.empty() || !requestNames) return;
        // The nearby list is refreshed twice a second: an avatar whose name has not come back
        // is asked for again only after the interval, not with every refresh.
        const Clock::time_point t = now();
        std::set<Uuid> passedNow;
        std::vector<Uuid> passing;
        // A friend who is also nearby can be in `ids` twice. The first occurrence stamps lastAsked
        // with `t`, which would make the second look just asked; passedNow lets it through, so one
        // id gets one decision per call.
        for (const Uuid& id : ids) {
            if (!passedNow.count(id)) {
                auto asked = lastAsked.find(id);
                if (asked != lastAsked.end() && t - asked->second < kNameRequestInterval) continue;
                lastAsked[id] = t;
                passedNow.insert(id);
            }
            passing.push_back(id);
        }
        ids = std::move(passing);
        // Entries past the interval no longer hold anything back, so removing them changes no
        // decision. Those still within it stay, even if the map then remains above the limit.
        if (lastAsked.size() > kMaxOtherNames) {
            std::erase_if(lastAsked, [&](const auto& item) {
                return t - item.second >= kNameRequestInterval;
            });
        }
    }
    // Called outside the lock, so the callback may call back into this class without deadlocking.
    if (!ids.empty() && requestNames) requestNames(ids);
}

// The entries are copied under the lock so that sorting, building markup and touching elements do
// not hold it.
void PeopleFloater::RenderFriends() {
    Rml::ElementDocument* document = GetDocument();
    Rml::Element* list = document ? document->GetElementById("friends-list") : nullptr;
    if (!list) return;
    std::vector<FriendEntry> sorted;
    {
        std::lock_guard<std::mutex> lock(peopleMutex);
        sorted.reserve(friends.size());
        for (const auto& [id, buddy] : friends) sorted.push_back(buddy);
    }
    // Online friends come first, then names in byte order. An empty name sorts before any other
    // within its group.
    std::sort(sorted.begin(), sorted.end(), [](const FriendEntry& a, const FriendEntry& b) {
        if (a.online != b.online) return a.online;
        return a.name < b.name;
    });
    const std::string filter = ToLowerAscii(filterText);
    std::string markup;
    for (const FriendEntry& buddy : sorted) {
        // A friend without a name is labelled with the first eight characters of the id. The label
        // is also what the filter searches and what the buttons pass on as the name.
        const std::string label =
            buddy.name.empty() ? "(" + buddy.id.ToString().substr(0, 8) + "...)" : buddy.name;
        if (!Matches(label, filter)) continue;
        const char* state = buddy.online ? "Online" : "Offline";
        markup += "<div class=\"person-card\">";
        markup += "<div class=\"status-indicator ";
        markup += buddy.online ? "status-online" : "status-offline";
        markup += "\" title=\"";
        markup += state;
        markup += "\"></div>";
        markup += "<div class=\"person-info\"><div class=\"person-name\">" + EscapeChatHtml(label) +
                  "</div><div class=\"person-detail\">" + state + "</div></div>";
        markup += "<div class=\"person-actions\">";
        AppendActions(markup, buddy.id, label);
        markup += "</div></div>";
    }
    if (markup.empty()) {
        markup =
            "<div style=\"color:#64748b;padding:12px;text-align:center;\">No friends found</div>";
    }
    list->SetInnerRML(markup);
    // Counts all friends, not just those the filter lets through.
    if (Rml::Element* count = document->GetElementById("friends-count"))
        count->SetInnerRML(std::to_string(sorted.size()));
}

void PeopleFloater::RenderNearby() {
    Rml::ElementDocument* document = GetDocument();
    Rml::Element* list = document ? document->GetElementById("nearby-list") : nullptr;
    if (!list) return;
    std::vector<NearbyAvatar> sorted;
    {
        std::lock_guard<std::mutex> lock(peopleMutex);
        sorted = nearby;
    }
    std::sort(sorted.begin(), sorted.end(), NearerThan);
    const std::string filter = ToLowerAscii(filterText);
    std::string markup;
    for (const NearbyAvatar& avatar : sorted) {
        // An avatar without a name is labelled by its local id, so 42 shows as "Avatar #42", and
        // the filter can find it by that text.
        const std::string label =
            avatar.name.empty() ? "Avatar #" + std::to_string(avatar.localId) : avatar.name;
        if (!Matches(label, filter)) continue;
        markup += "<div class=\"person-card\"><div class=\"status-indicator status-online\"></div>";
        markup += "<div class=\"person-info\"><div class=\"person-name\">" + EscapeChatHtml(label) +
                  "</div><div class=\"person-detail\">" + DistanceText(avatar.distance) +
                  " m</div></div>";
        markup += "<div class=\"person-actions\">";
        // Without an agent id the buttons would have nobody to act on, so the card shows only the
        // label and distance.
        if (!avatar.agentId.IsNull()) AppendActions(markup, avatar.agentId, label);
        markup += "</div></div>";
    }
    if (markup.empty()) {
        markup =
            "<div style=\"color:#64748b;padding:12px;text-align:center;\">No nearby avatars</div>";
    }
    // The list is refreshed twice a second; while nobody moves the markup is the same and the
    // cards stay as they are.
    if (markup != lastNearbyMarkup) {
        list->SetInnerRML(markup);
        lastNearbyMarkup = std::move(markup);
    }
    if (Rml::Element* count = document->GetElementById("nearby-count"))
        count->SetInnerRML(std::to_string(sorted.size()));
}

void PeopleFloater::SelectTab(bool friendsTab) {
    // Stored before the document is checked, so a tab chosen while there is no document is applied
    // later by OnShow.
    showFriends = friendsTab;
    Rml::ElementDocument* document = GetDocument();
    if (!document) return;
    if (Rml::Element* tab = document->GetElementById("tab-friends"))
        tab->SetClass("active", friendsTab);
    if (Rml::Element* tab = document->GetElementById("tab-nearby"))
        tab->SetClass("active", !friendsTab);
    // The panels use the opposite sense to the tabs: "active" marks the chosen tab, while "hidden"
    // marks the panel that was not chosen.
    if (Rml::Element* panel = document->GetElementById("panel-friends"))
        panel->SetClass("hidden", !friendsTab);
    if (Rml::Element* panel = document->GetElementById("panel-nearby"))
        panel->SetClass("hidden", friendsTab);
}

void PeopleFloater::OnLoaded() {
    Rml::ElementDocument* document = GetDocument();
    if (!document) return;
    Listen(document->GetElementById("tab-friends"), "click", &tabClickListener);
    Listen(document->GetElementById("tab-nearby"), "click", &tabClickListener);
    Rml::Element* search = document->GetElementById("people-search");
    Listen(search, "change", &searchListener);
    Listen(search, "keyup", &searchListener);
    // Clicks are taken on the lists and not on the cards, because rendering replaces the cards
    // while the list elements remain.
    Listen(document->GetElementById("friends-list"), "click");
    Listen(document->GetElementById("nearby-list"), "click");
    RenderFriends();
    RenderNearby();
}

// Applies the remembered tab to the document, then asks again for names still missing and redraws
// both lists from the current data.
void PeopleFloater::OnShow() {
    SelectTab(showFriends);
    RequestMissingNames();
    RenderFriends();
    RenderNearby();
}

void PeopleFloater::ProcessEvent(Rml::Event& event) {
    if (event.GetType() != "click") {
        Floater::ProcessEvent(event);
        return;
    }
    Rml::Element* root = GetDocument();
    Rml::Element* found = nullptr;
    // Climbs from the innermost element clicked to the nearest one with an action, stopping at the
    // document. A click elsewhere on a card finds none and goes to the base class.
    for (Rml::Element* e = event.GetTargetElement(); e && e != root; e = e->GetParentNode()) {
        if (e->HasAttribute("data-action")) {
            found = e;
            break;
        }
    }
    if (!found) {
        Floater::ProcessEvent(event);
        return;
    }
    const std::string action = found->GetAttribute<std::string>("data-action", "");
    const std::string idText = found->GetAttribute<std::string>("data-uuid", "");
    const std::string name = found->GetAttribute<std::string>("data-name", "");
    if (!idText.empty()) {
        const Uuid id = Uuid::FromString(idText);
        if (action == "im" && onOpenIm)
            onOpenIm(id, name);
        else if (action == "profile" && onOpenProfile)
            onOpenProfile(id, name);
        else if (action == "tp" && onTeleportTo)
            onTeleportTo(id);
    }
    // The click is consumed once an action element is found, even if its id is empty or no
    // callback is set for the action.
    event.StopPropagation();
}

void PeopleFloater::SearchListener::ProcessEvent(Rml::Event& event) {
    if (!floater) return;
    auto* control = dynamic_cast<Rml::ElementFormControl*>(event.GetCurrentElement());
    if (!control) return;
    // Kept as typed; the render functions convert it to lower case before matching.
    floater->filterText = control->GetValue();
    if (floater->showFriends)
        floater->RenderFriends();
    else
        floater->RenderNearby();
}

void PeopleFloater::TabClickListener::ProcessEvent(Rml::Event& event) {
    if (!floater) return;
    // The tab holding the listener is examined, not the click's target, so a click on something
    // inside the tab still selects it.
    Rml::Element* current = event.GetCurrentElement();
    const std::string id = current ? current->GetId() : std::string();
    if (id == "tab-friends")
        floater->SelectTab(true);
    else if (id == "tab-nearby")
        floater->SelectTab(false);
    event.StopPropagation();
}

}  // namespace kt::ui
