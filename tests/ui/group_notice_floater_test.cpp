// The group notice window and the group notices list, loaded from their real documents and
// clicked and typed into through the context. Dates are checked in UTC.
#include "ui/group_notice_floater.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/ui/window_test_support.h"
#include "ui/app_url.h"
#include "ui/group_notices_floater.h"

namespace kt::ui::testing {
namespace {

// The lead byte keeps kinds of id apart: 0x70 for agents, 0x71 for notices and 0x60 for groups.
// Notice 1 and group 1 therefore differ, and the non-zero lead means that even n = 0 does not give
// a null id.
Uuid IdOf(uint8_t n, uint8_t lead = 0x70) {
    Uuid id;
    id.bytes[0] = lead;
    id.bytes[15] = n;
    return id;
}

// Switches the process to UTC for one test and back afterwards.
class UtcZone {
public:
    UtcZone() {
        // The value is copied into a string, because the pointer from getenv may become invalid
        // once setenv changes the variable. The flag tells an unset TZ from one set to an empty
        // string.
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // Restores the exact former state, including "not set at all". tzset makes the C library read
    // the variable again; without it local times could stay in UTC.
    ~UtcZone() {
        if (hadOld_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool hadOld_ = false;
    std::string old_;
};

// Records the profile links the in-app dispatcher receives.
class ProfileLinks {
public:
    ProfileLinks() {
        // The dispatcher is a singleton that outlives this object, and the callback holds this.
        // The destructor must therefore clear it, and the recorder must not be copied or moved
        // while in use.
        KgUrlDispatcher::Instance().onOpenProfile = [this](const Uuid& id, const std::string&) {
            opened.push_back(id);
        };
    }
    ~ProfileLinks() { KgUrlDispatcher::Instance().onOpenProfile = nullptr; }
    std::vector<Uuid> opened;
};

// A look-up of agent ids by legacy name that reads the test's table at each call.
std::function<Uuid(const std::string&)> IdsFrom(const std::map<std::string, Uuid>& ids) {
    // Captures the map by reference: the map must outlive the returned function, and entries added
    // later are found. An unknown name gives a null id, for which the window shows plain text
    // instead of a link.
    return [&ids](const std::string& name) {
        auto it = ids.find(name);
        return it == ids.end() ? Uuid() : it->second;
    };
}

class GroupNoticeFloaterTest : public FloaterTest<GroupNoticeFloater> {
protected:
    void SetUp() override {
        FloaterTest::SetUp();
        // A name missing from the table is returned unchanged, but an entry holding an empty
        // string is returned as empty. The sender test relies on this difference to blank the
        // line.
        floater.resolveDisplayNameByName = [this](const std::string& name) {
            auto it = displayNames.find(name);
            return it == displayNames.end() ? name : it->second;
        };
        floater.resolveAgentIdByName = IdsFrom(agentIds);
    }
    // Returns the first element of the class, or null when there is none, so a test can also check
    // that no link was made.
    Rml::Element* Link(const char* cls) {
        Rml::ElementList links;
        doc->GetElementsByClassName(links, cls);
        return links.empty() ? nullptr : links[0];
    }

    // Built with the fixture, before SetUp, so the time zone is in force for the whole test body.
    UtcZone utc;
    ProfileLinks profiles;
    std::map<std::string, std::string> displayNames;
    std::map<std::string, Uuid> agentIds;
};

TEST_F(GroupNoticeFloaterTest, NoticeFields) {
    struct Case {
        const char* what;
        const char* group;
        const char* sender;
        const char* subject;
        const char* body;
        uint32_t stamp;
        const char* groupText;
        const char* fromText;
        const char* subjectText;
        const char* dateText;
        bool dateHidden;
    };
    // A stamp of 0 means no date and hides the field, while 60 is a real time, one minute past
    // midnight on 1970-01-01. Empty group and subject fall back to fixed texts; an empty sender
    // leaves the line blank.
    const Case cases[] = {
        {"everything empty", "", "", "", "", 0, "Group Notice", "", "(no subject)", "", true},
        {"a full notice", "Builders", "Ann Lee", "Meeting", "At noon", 1700000000, "Builders",
         "From Ann Lee", "Meeting", "2023-11-14 22:13", false},
        {"markup stays text", "<G&>", "Bob <i>", "<b>S</b>", "1 < 2 & 3 > 2", 60, "<G&>",
         "From Bob <i>", "<b>S</b>", "1970-01-01 00:01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        floater.ShowNotice(c.group, c.sender, c.subject, c.body, c.stamp);
        context->Update();
        EXPECT_TRUE(floater.IsVisible());
        EXPECT_EQ(TextOf(doc, "notice-group-name"), c.groupText);
        EXPECT_EQ(TextOf(doc, "notice-from"), c.fromText);
        EXPECT_EQ(TextOf(doc, "notice-subject"), c.subjectText);
        EXPECT_EQ(TextOf(doc, "notice-date"), c.dateText);
        EXPECT_EQ(HasClass(doc, "notice-date", "hidden"), c.dateHidden);
        EXPECT_EQ(TextOf(doc, "notice-body"), c.body);
        // If a sender or subject were inserted as markup, its tags would become elements and be
        // found here.
        Rml::ElementList made;
        for (const char* tag : {"b", "i", "G"}) {
            doc->GetElementsByTagName(made, tag);
            EXPECT_TRUE(made.empty()) << tag;
        }
    }
}

TEST_F(GroupNoticeFloaterTest, TheSenderBecomesALinkOnceItsIdIsKnown) {
    floater.ShowNotice("Builders", "Ann Lee", "Meeting", "At noon", 0);
    EXPECT_EQ(TextOf(doc, "notice-from"), "From Ann Lee");
    EXPECT_EQ(Link("notice-from-link"), nullptr);
    displayNames["Ann Lee"] = "Annie";
    agentIds["Ann Lee"] = IdOf(5);
    // The tables were filled after the notice was shown; this call repeats the look-ups for the
    // current sender and rebuilds the line as a link with the display name.
    floater.RefreshSender();
    context->Update();
    Rml::Element* link = Link("notice-from-link");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetAttribute<std::string>("data-kgurl", ""),
              "kgurl://agent/" + IdOf(5).ToString() + "/about");
    EXPECT_EQ(TextOf(doc, "notice-from"), "From Annie");
    // The click goes by screen position, so it depends on the update above having laid out the new
    // link.
    ClickAt(link);
    EXPECT_EQ(profiles.opened, std::vector<Uuid>{IdOf(5)});
    EXPECT_TRUE(floater.IsVisible());
    // A look-up that knows no display name empties the line.
    displayNames["Ann Lee"] = "";
    floater.RefreshSender();
    EXPECT_EQ(TextOf(doc, "notice-from"), "");
}

TEST_F(GroupNoticeFloaterTest, ANoticeWithoutASenderClearsThePreviousSender) {
    // The id is known from the start, so a stale sender would come back as a working link, not
    // just as leftover text.
    agentIds["Ann Lee"] = IdOf(5);
    floater.ShowNotice("Builders", "Ann Lee", "First", "one", 0);
    ASSERT_EQ(TextOf(doc, "notice-from"), "From Ann Lee");
    floater.ShowNotice("Builders", "", "Second", "two", 0);
    EXPECT_EQ(TextOf(doc, "notice-from"), "");
    EXPECT_EQ(floater.GetSenderName(), "");
    EXPECT_EQ(Link("notice-from-link"), nullptr);
    // A refresh must not bring back the earlier sender: the stored name is empty by now although
    // the table still knows Ann Lee.
    floater.RefreshSender();
    EXPECT_EQ(TextOf(doc, "notice-from"), "");
}

TEST_F(GroupNoticeFloaterTest, TheCloseButtonHidesTheWindow) {
    floater.ShowNotice("Builders", "Ann Lee", "Meeting", "At noon", 0);
    context->Update();
    ClickAt(doc->GetElementById("btn-notice-close"));
    EXPECT_FALSE(floater.IsVisible());
    EXPECT_TRUE(profiles.opened.empty());
}

// Each test starts with the window already shown for kGroup, so one request is on record before
// its body runs. The callbacks append to vectors instead of acting, which lets the tests check
// both what was passed on and how often.
class GroupNoticesFloaterTest : public FloaterTest<GroupNoticesFloater> {
protected:
    void SetUp() override {
        FloaterTest::SetUp();
        floater.resolveAgentIdByName = IdsFrom(agentIds);
        floater.onRequestNotices = [this](const Uuid& id) { requested.push_back(id); };
        floater.onOpenNotice = [this](const Uuid& id) { openedNotices.push_back(id); };
        floater.onSendNotice = [this](const Uuid& group, const std::string& subject,
                                      const std::string& message) {
            // The group id is stored as text so that a whole send can be compared with one vector
            // of strings.
            sent.push_back({group.ToString(), subject, message});
        };
        floater.ShowForGroup(kGroup, "Builders");
        context->Update();
    }
    static GroupNoticeListEntry Notice(uint8_t n, uint32_t stamp, const std::string& from,
                                       const std::string& subject, bool attachment = false) {
        GroupNoticeListEntry e;
        e.noticeId = IdOf(n, 0x71);
        e.timestamp = stamp;
        e.fromName = from;
        e.subject = subject;
        e.hasAttachment = attachment;
        return e;
    }
    std::vector<Rml::Element*> Rows() {
        Rml::ElementList rows;
        doc->GetElementById("notices-list")->GetElementsByClassName(rows, "notice-row");
        return rows;
    }
    std::vector<std::string> RowTexts(const char* cls) {
        std::vector<std::string> texts;
        for (Rml::Element* row : Rows()) {
            Rml::ElementList parts;
            row->GetElementsByClassName(parts, cls);
            texts.push_back(parts.empty() ? "<none>" : parts[0]->GetInnerText());
        }
        return texts;
    }
    Rml::ElementFormControl* Field(const char* id) {
        // The cast gives null for a missing element or one that is not a form control; callers use
        // the result directly, so the id must name a field.
        return dynamic_cast<Rml::ElementFormControl*>(doc->GetElementById(id));
    }
    // The click puts the focus in the field, and the typed text then follows the focus. The field
    // must be visible and laid out for the click to land.
    void TypeInto(const char* id, const std::string& text) {
        ClickAt(doc->GetElementById(id));
        Type(text);
    }

    const Uuid kGroup = IdOf(1, 0x60);
    UtcZone utc;
    ProfileLinks profiles;
    std::map<std::string, Uuid> agentIds;
    std::vector<Uuid> requested;
    std::vector<Uuid> openedNotices;
    std::vector<std::vector<std::string>> sent;
};

TEST_F(GroupNoticesFloaterTest, ListRowsStatusAndOrder) {
    struct Case {
        const char* what;
        std::vector<GroupNoticeListEntry> notices;
        const char* status;
        std::vector<std::string> subjects;
        std::vector<std::string> metas;
    };
    // In the three-row case the stamps 5, 0 and 9 come out as 9, 5, 0: newest first, with the
    // undated notice last. The meta line joins sender, date and attachment mark with a bullet,
    // whose UTF-8 bytes are E2 80 A2, and leaves out absent parts, so Bob's is the name alone. The
    // count is singular for one notice and blank for none.
    const std::vector<Case> cases = {
        {"none", {}, "", {}, {}},
        {"one",
         {Notice(1, 1700000000, "Ann Lee", "Meeting")},
         "1 notice",
         {"Meeting"},
         {"Ann Lee \xE2\x80\xA2 2023-11-14"}},
        {"newest first, a zero stamp without date",
         {Notice(1, 5, "Ann", "five"), Notice(2, 0, "Bob", ""), Notice(3, 9, "Cy", "nine", true)},
         "3 notices",
         {"nine", "five", "(no subject)"},
         {"Cy \xE2\x80\xA2 1970-01-01 \xE2\x80\xA2 attachment", "Ann \xE2\x80\xA2 1970-01-01",
          "Bob"}},
        {"markup in subjects and senders stays text",
         {Notice(1, 0, "<i>x</i>", "a & <b>b</b>")},
         "1 notice",
         {"a & <b>b</b>"},
         {"<i>x</i>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every call replaces the rows of the case before it; were they added instead, the counts
        // and texts would no longer match.
        floater.SetNotices(kGroup, c.notices);
        EXPECT_EQ(TextOf(doc, "notices-status"), c.status);
        EXPECT_EQ(RowTexts("notice-row-subject"), c.subjects);
        EXPECT_EQ(RowTexts("notice-row-meta"), c.metas);
        if (c.notices.empty()) {
            EXPECT_EQ(TextOf(doc, "notices-list"), "No notices");
        }
        Rml::ElementList made;
        doc->GetElementsByTagName(made, "b");
        EXPECT_TRUE(made.empty());
    }
    floater.SetNotices(kGroup, {Notice(1, 0, "A", "x"), Notice(2, 0, "B", "y")});
    EXPECT_EQ(TextOf(doc, "notices-status"), "2 notices");
}

TEST_F(GroupNoticesFloaterTest, ShowingAGroupAsksForItsListAndRepliesForOtherGroupsAreIgnored) {
    // The one request comes from ShowForGroup in SetUp.
    EXPECT_EQ(requested, std::vector<Uuid>{kGroup});
    EXPECT_EQ(TextOf(doc, "notices-group-name"), "Builders");
    EXPECT_EQ(TextOf(doc, "notices-list"), "No notices");
    floater.SetNotices(kGroup, {Notice(1, 5, "Ann", "mine")});
    // Uses a different group id, as a late reply would after the user switched groups; the rows of
    // the group on show must stay.
    floater.SetNotices(IdOf(9, 0x60), {Notice(2, 6, "Bob", "theirs")});
    EXPECT_EQ(RowTexts("notice-row-subject"), std::vector<std::string>{"mine"});
    // Another group empties the list, closes the panel and takes the default title.
    ClickAt(doc->GetElementById("btn-new-notice"));
    ASSERT_TRUE(floater.IsComposeVisible());
    // The panel was opened and a row listed beforehand, so closing and emptying are real changes
    // here. The empty name leads to the default title, and the switch makes the second request.
    floater.ShowForGroup(IdOf(9, 0x60), "");
    EXPECT_EQ(TextOf(doc, "notices-group-name"), "Group Notices");
    EXPECT_TRUE(Rows().empty());
    EXPECT_FALSE(floater.IsComposeVisible());
    EXPECT_TRUE(HasClass(doc, "notices-compose", "hidden"));
    EXPECT_EQ(requested.size(), 2u);

    // This window was neither loaded nor shown for a group, so its own id is null and equals the
    // one in the reply. The call has to cope without a document and leave the id null.
    GroupNoticesFloater unshown;
    unshown.SetNotices(Uuid(), {Notice(1, 5, "Ann", "x")});
    EXPECT_TRUE(unshown.GetGroupId().IsNull());
}

TEST_F(GroupNoticesFloaterTest, ARowOpensItsNoticeAndItsSenderLinkOpensTheProfile) {
    agentIds["Ann Lee"] = IdOf(5);
    floater.SetNotices(kGroup, {Notice(1, 1700000000, "Ann Lee", "Meeting")});
    Rml::ElementList links;
    doc->GetElementsByClassName(links, "notice-row-from-link");
    ASSERT_EQ(links.size(), 1u);
    // The link lies inside the row, so this click must open the profile alone and not count as a
    // click on the row as well.
    ClickAt(links[0]);
    EXPECT_EQ(profiles.opened, std::vector<Uuid>{IdOf(5)});
    EXPECT_TRUE(openedNotices.empty());
    Rml::ElementList subjects;
    doc->GetElementsByClassName(subjects, "notice-row-subject");
    // Elsewhere in the row the same gesture opens the notice, and the profile count stays at one.
    ClickAt(subjects[0]);
    EXPECT_EQ(openedNotices, std::vector<Uuid>{IdOf(1, 0x71)});
    EXPECT_EQ(profiles.opened.size(), 1u);
}

TEST_F(GroupNoticesFloaterTest, TheComposePanelOpensClearedAndFocusedAndClosesAgain) {
    ClickAt(doc->GetElementById("btn-new-notice"));
    EXPECT_TRUE(floater.IsComposeVisible());
    EXPECT_FALSE(HasClass(doc, "notices-compose", "hidden"));
    EXPECT_EQ(FocusedId(), "notices-compose-subject");
    // Typed without a click first, so the text reaches the subject only because opening the panel
    // moved the focus there.
    Type("left over");
    TypeInto("notices-compose-message", "also left");
    ClickAt(doc->GetElementById("btn-new-notice"));
    EXPECT_FALSE(floater.IsComposeVisible());
    EXPECT_TRUE(HasClass(doc, "notices-compose", "hidden"));
    // The button toggles: the first click opened the panel, the second closed it with text in both
    // fields, and this third one must show them empty again.
    ClickAt(doc->GetElementById("btn-new-notice"));
    EXPECT_EQ(Field("notices-compose-subject")->GetValue(), "");
    EXPECT_EQ(Field("notices-compose-message")->GetValue(), "");
    ClickAt(doc->GetElementById("btn-notice-cancel"));
    EXPECT_FALSE(floater.IsComposeVisible());
}

TEST_F(GroupNoticesFloaterTest, SendingPassesTheTextsOnAndClosesThePanel) {
    struct Case {
        const char* what;
        const char* subject;
        const char* message;
        bool sends;
        const char* sentSubject;
    };
    // A bar in the subject is sent as the broken bar, UTF-8 bytes C2 A6, while the body keeps its
    // bar. The literal is split before "b" because b is a hex digit and would otherwise be read as
    // part of the \xA6 escape. With both fields empty nothing is sent and the panel stays open; a
    // message without a subject is enough.
    const Case cases[] = {
        {"nothing typed", "", "", false, ""},
        {"a message alone", "", "Hello all", true, ""},
        {"a bar in the subject", "a|b", "body|with bar", true,
         "a\xC2\xA6"
         "b"},
        {"markup is passed as typed", "<b>&", "<i>", true, "<b>&"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each row so that the count of one below refers to this send alone.
        sent.clear();
        floater.ShowCompose(true);
        context->Update();
        // An empty text skips the field altogether, which leaves it as the panel opened it.
        if (*c.subject) TypeInto("notices-compose-subject", c.subject);
        if (*c.message) TypeInto("notices-compose-message", c.message);
        ClickAt(doc->GetElementById("btn-notice-send"));
        if (c.sends) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0],
                      (std::vector<std::string>{kGroup.ToString(), c.sentSubject, c.message}));
            EXPECT_FALSE(floater.IsComposeVisible());
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(floater.IsComposeVisible());
        }
        EXPECT_TRUE(Rows().empty());  // sending leaves the list alone
    }
}

TEST(NoticeTime, LocalDatesAndTheZeroStamp) {
    UtcZone utc;
    EXPECT_EQ(FormatNoticeTime(1700000000, "%Y-%m-%d %H:%M"), "2023-11-14 22:13");
    EXPECT_EQ(FormatNoticeTime(1700000000, "%Y-%m-%d"), "2023-11-14");
    // The largest 32-bit stamp must still give a date in 2106; read as a signed 32-bit number it
    // would be -1 and fall in 1969.
    EXPECT_EQ(FormatNoticeTime(4294967295u, "%Y-%m-%d %H:%M"), "2106-02-07 06:28");
    // Zero stands for "no time" and gives an empty string instead of 1970-01-01.
    EXPECT_EQ(FormatNoticeTime(0, "%Y-%m-%d"), "");
}

}  // namespace
}  // namespace kt::ui::testing
