// Renders arbitrary texts from the grid into the real group, people and notice documents: group
// names and titles, friend and nearby names, notice subjects, bodies and senders. Every entry must
// give exactly one card or row of the fixed structure, and every label must read back as the
// text it came from. Input: texts separated by zero bytes, used in turn.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/rml_bench_support.h"
#include "rml/core.h"
#include "ui/group_notice_floater.h"
#include "ui/group_notices_floater.h"
#include "ui/groups_floater.h"
#include "ui/people_floater.h"

namespace {

// Does not return, and callers rely on that: CheckGroups dereferences its group pointer right
// after the null check that calls this.
void Fail(const std::string& what) {
    std::fprintf(stderr, "social window broken: %s\n", what.c_str());
    std::abort();
}

// Lives for the whole run. The group and notice windows are loaded once and refilled by each
// input, so every check must set its own data before reading a document back.
struct Windows {
    kt::ui::GroupsFloater groups;
    // Friends are never removed, so each input gets a new people window.
    std::unique_ptr<kt::ui::PeopleFloater> people;
    kt::ui::GroupNoticeFloater notice;
    kt::ui::GroupNoticesFloater notices;
    Rml::Context* context = nullptr;
};

// The interfaces are static because the library works with them long after the setup has returned.
Windows& Get() {
    static rml_bench::QuietSystem system;
    static rml_bench::NullRenderInterface render;
    static Windows* windows = [] {
        // The documents and their style sheet are read from the source tree.
        std::filesystem::current_path(KT_SOURCE_DIR);
        // Order matters: interfaces first, then the library, then the context that the windows
        // load into.
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(&render);
        Rml::Initialise();
        auto* w = new Windows();
        w->context = Rml::CreateContext("fuzz", {1280, 720});
        if (!w->groups.Load(w->context) || !w->notice.Load(w->context) ||
            !w->notices.Load(w->context))
            Fail("a document did not load");
        return w;
    }();
    return *windows;
}

// Puts n in the last two bytes, high byte first: 300 becomes 1 and 44. Ids stay distinct for n
// below 65536, and the fixed first byte keeps them from being null. The checks use separate
// ranges: groups from 1, friends from 100, nearby avatars from 300, notices from 500 and the
// notice group 900.
kt::Uuid IdOf(std::size_t n) {
    kt::Uuid id;
    id.bytes[0] = 0x5a;
    id.bytes[14] = static_cast<uint8_t>(n >> 8);
    id.bytes[15] = static_cast<uint8_t>(n);
    return id;
}

Rml::ElementList ByClass(Rml::Element* root, const char* cls) {
    Rml::ElementList found;
    root->GetElementsByClassName(found, cls);
    return found;
}

// Demands exactly one match, so a text that managed to create another element of the class is
// caught here.
std::string TextOfClass(Rml::Element* root, const char* cls) {
    Rml::ElementList found = ByClass(root, cls);
    if (found.size() != 1) Fail(std::string("not one ") + cls);
    return found[0]->GetInnerText();
}

// Takes the texts in pairs of name and title, up to 24 groups. Five texts give two groups and
// leave the fifth out; a single text gives an empty list, which must show no cards.
void CheckGroups(Windows& w, const std::vector<std::string>& texts) {
    std::vector<kt::GroupMembership> groups;
    for (std::size_t i = 0; i + 1 < texts.size() && groups.size() < 24; i += 2) {
        kt::GroupMembership g;
        g.groupId = IdOf(groups.size() + 1);
        g.name = texts[i];
        g.title = texts[i + 1];
        groups.push_back(g);
    }
    // The first group is made the active one, which the button count and the status line below
    // depend on.
    w.groups.SetGroupsFromLogin(groups, groups.empty() ? kt::Uuid() : groups[0].groupId, "");
    Rml::Element* list = w.groups.GetDocument()->GetElementById("groups-list");
    Rml::ElementList cards = ByClass(list, "group-card");
    if (cards.size() != groups.size()) Fail("group card count");
    for (Rml::Element* card : cards) {
        // Cards are matched by id and not by position, so the window is free to order them.
        const kt::Uuid id = kt::Uuid::FromString(card->GetAttribute<std::string>("data-uuid", ""));
        const kt::GroupMembership* g = nullptr;
        for (const kt::GroupMembership& candidate : groups) {
            if (candidate.groupId == id) g = &candidate;
        }
        if (!g) Fail("group card without its group");
        if (card->GetNumChildren() != 3) Fail("group card structure");
        if (TextOfClass(card, "group-name") != g->name) Fail("group name differs");
        Rml::ElementList titles = ByClass(card, "group-title");
        // An empty title must leave no title element at all, not an empty one.
        if (titles.size() != (g->title.empty() ? 0u : 1u)) Fail("group title count");
        if (!titles.empty() && titles[0]->GetInnerText() != g->title) Fail("group title differs");
        // The active group's card has one button fewer than the rest. Indexing groups[0] is valid
        // because a card exists only if the list is not empty.
        if (ByClass(card, "btn-action").size() != (id == groups[0].groupId ? 2u : 3u))
            Fail("group actions");
    }
    if (!groups.empty() &&
        w.groups.GetDocument()->GetElementById("groups-status-text")->GetInnerText() !=
            "Active: " + groups[0].name)
        Fail("status line differs");
}

// Each text, up to 24, names both a friend and a nearby avatar.
void CheckPeople(Windows& w, const std::vector<std::string>& texts) {
    w.people = std::make_unique<kt::ui::PeopleFloater>();
    if (!w.people->Load(w.context)) Fail("people document did not load");
    std::vector<kt::BuddyListEntry> buddies;
    kt::msg::UUIDNameReplyMsg reply;
    std::vector<kt::ui::NearbyAvatar> nearby;
    for (std::size_t i = 0; i < texts.size() && i < 24; ++i) {
        kt::BuddyListEntry b;
        b.buddyId = IdOf(100 + i);
        buddies.push_back(b);
        reply.names.push_back({b.buddyId, texts[i], "Resident"});
        kt::ui::NearbyAvatar a;
        a.localId = static_cast<uint32_t>(i + 1);
        // Odd positions get an agent id and even ones a null id; the count of cards with buttons
        // at the end rests on this.
        a.agentId = i % 2 ? IdOf(300 + i) : kt::Uuid();
        a.name = texts[i];
        a.distance = static_cast<float>(texts[i].size()) / 3.0f;
        nearby.push_back(a);
    }
    // Friends go in without names, and the reply then supplies them by id.
    w.people->SetFriends(buddies);
    w.people->UpdateNames(reply);
    w.people->SetNearby(nearby);
    Rml::ElementDocument* doc = w.people->GetDocument();
    Rml::ElementList friendCards = ByClass(doc->GetElementById("friends-list"), "person-card");
    if (friendCards.size() != buddies.size()) Fail("friend card count");
    for (Rml::Element* card : friendCards) {
        Rml::ElementList actions = ByClass(card, "btn-action");
        if (actions.size() != 2 || card->GetNumChildren() != 3) Fail("friend card structure");
        const std::string label = TextOfClass(card, "person-name");
        for (Rml::Element* action : actions) {
            // Each button carries the name in an attribute, which must survive the markup just as
            // the visible label does.
            if (action->GetAttribute<std::string>("data-name", "") != label)
                Fail("data-name differs from the label");
        }
        const kt::Uuid id =
            kt::Uuid::FromString(actions[0]->GetAttribute<std::string>("data-uuid", ""));
        // The expected name comes from the window itself, so this compares the card with the
        // stored name, not with the input text.
        const std::string expected = w.people->GetFriendName(id);
        // Without a name, the card shows the first eight characters of the id in brackets.
        const std::string shown =
            expected.empty() ? "(" + id.ToString().substr(0, 8) + "...)" : expected;
        if (label != shown) Fail("friend label differs");
    }
    Rml::ElementList nearbyCards = ByClass(doc->GetElementById("nearby-list"), "person-card");
    if (nearbyCards.size() != nearby.size()) Fail("nearby card count");
    std::size_t withActions = 0;
    for (Rml::Element* card : nearbyCards) {
        // A label passes if it fits any nearby entry. An unnamed one shows its local id, so an
        // empty text at position 3 must read "Avatar #4".
        const std::string label = TextOfClass(card, "person-name");
        bool known = false;
        for (const kt::ui::NearbyAvatar& a : nearby) {
            const std::string expected =
                a.name.empty() ? "Avatar #" + std::to_string(a.localId) : a.name;
            known = known || expected == label;
        }
        if (!known) Fail("nearby label differs");
        withActions += ByClass(card, "btn-action").size() == 2;
    }
    // Integer division counts the odd positions: five entries have ids at 1 and 3, and 5 / 2 is 2.
    if (withActions != nearby.size() / 2) Fail("nearby actions");
}

void CheckNotices(Windows& w, const std::vector<std::string>& texts) {
    const kt::Uuid group = IdOf(900);
    // The window is opened for the same group id that the list is then set for.
    w.notices.ShowForGroup(group, texts.empty() ? "" : texts[0]);
    std::vector<kt::ui::GroupNoticeListEntry> list;
    for (std::size_t i = 0; i + 1 < texts.size() && list.size() < 24; i += 2) {
        kt::ui::GroupNoticeListEntry e;
        e.noticeId = IdOf(500 + list.size());
        e.subject = texts[i];
        e.fromName = texts[i + 1];
        // Times follow the text length, so subjects of equal length get equal times; three bytes
        // give 259200.
        e.timestamp = static_cast<uint32_t>(texts[i].size() * 86400u);
        // i moves in steps of two, so every second entry, starting with the first, has an
        // attachment.
        e.hasAttachment = i % 4 == 0;
        list.push_back(e);
    }
    w.notices.SetNotices(group, list);
    Rml::ElementList rows =
        ByClass(w.notices.GetDocument()->GetElementById("notices-list"), "notice-row");
    if (rows.size() != list.size()) Fail("notice row count");
    for (Rml::Element* row : rows) {
        const kt::Uuid id = kt::Uuid::FromString(row->GetAttribute<std::string>("data-uuid", ""));
        const kt::ui::GroupNoticeListEntry* e = nullptr;
        for (const kt::ui::GroupNoticeListEntry& candidate : list) {
            if (candidate.noticeId == id) e = &candidate;
        }
        if (!e || row->GetNumChildren() != 2) Fail("notice row structure");
        const std::string subject = e->subject.empty() ? "(no subject)" : e->subject;
        if (TextOfClass(row, "notice-row-subject") != subject) Fail("notice subject differs");
        // Compares only the start, since the line may go on after the sender; an empty sender
        // matches any line.
        if (TextOfClass(row, "notice-row-meta").compare(0, e->fromName.size(), e->fromName) != 0)
            Fail("notice sender differs");
    }

    // The single notice reuses the first three texts; those the input lacks become empty.
    const std::string body = texts.size() > 2 ? texts[2] : "";
    const std::string sender = texts.size() > 1 ? texts[1] : "";
    const std::string subject = texts.empty() ? "" : texts[0];
    w.notice.ShowNotice(subject, sender, subject, body, 1700000000);
    Rml::ElementDocument* doc = w.notice.GetDocument();
    if (doc->GetElementById("notice-body")->GetInnerText() != body) Fail("notice body differs");
    if (doc->GetElementById("notice-subject")->GetInnerText() !=
        (subject.empty() ? "(no subject)" : subject))
        Fail("notice subject differs");
    // An empty sender must leave the line blank, without a lone "From".
    if (doc->GetElementById("notice-from")->GetInnerText() !=
        (sender.empty() ? "" : "From " + sender))
        Fail("notice sender differs");
}

}  // namespace

// Only stdout is redirected, so the reason printed by Fail still reaches stderr.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The windows log actions; the fuzzer's output stays readable without them.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Starts with one empty text, so the list has one entry more than the input has zero bytes:
    // "a", zero, zero, "b" gives "a", "" and "b".
    std::vector<std::string> texts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            texts.emplace_back();
        else
            texts.back() += static_cast<char>(data[i]);
    }
    Windows& w = Get();
    CheckGroups(w, texts);
    CheckPeople(w, texts);
    CheckNotices(w, texts);
    // The checks read the elements directly; this update then runs the context over the filled
    // documents.
    w.context->Update();
    return 0;
}
