// The social windows drawn by the real interface back end on a real device under the virtual X
// server, each from its real document and the shared theme (the device fixture links the UI
// folder into its scratch folder), and checked by screen pixels.
// KT_UI_SCREENSHOT_DIR keeps a PNG of each for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "tests/ui/ui_device.h"
#include "ui/group_notice_floater.h"
#include "ui/group_notices_floater.h"
#include "ui/groups_floater.h"
#include "ui/pay_floater.h"
#include "ui/people_floater.h"
#include "ui/pie_menu.h"

namespace kt::ui {
namespace {

using testing::Near;
using testing::Rgb;

int Luma(const Rgb& c) { return 2126 * c[0] + 7152 * c[1] + 722 * c[2]; }

class SocialWindowsScreen : public testing::UiDevice {
protected:
    void TearDown() override {
        // Windows go before the interface shuts down.
        pie.reset();
        pay.reset();
        groups.reset();
        people.reset();
        notice.reset();
        notices.reset();
        UiDevice::TearDown();
    }
    // A point inside `id`'s box, `inset` pixels left of its right edge, halfway down: padding,
    // away from the text of a button or a row.
    static bool RightPad(Rml::ElementDocument* doc, const std::string& id, int inset, uint32_t& x,
                         uint32_t& y) {
        Rml::Element* e = doc ? doc->GetElementById(id) : nullptr;
        if (!e) return false;
        x = static_cast<uint32_t>(e->GetAbsoluteLeft() + e->GetOffsetWidth()) - inset;
        y = static_cast<uint32_t>(e->GetAbsoluteTop() + e->GetOffsetHeight() / 2);
        return true;
    }
    // Presents a frame and reads the screen once a pixel known to be drawn shows.
    void Draw(uint32_t x, uint32_t y, const Rgb& expected, int tolerance) {
        EXPECT_TRUE(Near(FrameAndWait(x, y, expected, tolerance), expected, tolerance));
    }
    // The largest blue-over-red excess in a box: high for accent-coloured text, low for grey.
    int MostBlue(Rml::Element* e) const {
        int best = -255;
        const uint32_t left = static_cast<uint32_t>(e->GetAbsoluteLeft());
        const uint32_t top = static_cast<uint32_t>(e->GetAbsoluteTop());
        for (uint32_t y = top; y < top + static_cast<uint32_t>(e->GetOffsetHeight()); ++y) {
            for (uint32_t x = left; x < left + static_cast<uint32_t>(e->GetOffsetWidth()); ++x) {
                const Rgb c = At(x, y);
                best = std::max(best, int(c[2]) - int(c[0]));
            }
        }
        return best;
    }
    // The brightest pixel in a box.
    int Brightest(Rml::Element* e) const {
        int best = 0;
        const uint32_t left = static_cast<uint32_t>(e->GetAbsoluteLeft());
        const uint32_t top = static_cast<uint32_t>(e->GetAbsoluteTop());
        for (uint32_t y = top; y < top + static_cast<uint32_t>(e->GetOffsetHeight()); ++y) {
            for (uint32_t x = left; x < left + static_cast<uint32_t>(e->GetOffsetWidth()); ++x)
                best = std::max(best, Luma(At(x, y)));
        }
        return best;
    }

    std::unique_ptr<PieMenu> pie;
    std::unique_ptr<PayFloater> pay;
    std::unique_ptr<GroupsFloater> groups;
    std::unique_ptr<PeopleFloater> people;
    std::unique_ptr<GroupNoticeFloater> notice;
    std::unique_ptr<GroupNoticesFloater> notices;
};

Uuid IdOf(uint8_t n) {
    Uuid id;
    id.bytes[0] = 0x42;
    id.bytes[15] = n;
    return id;
}

TEST_F(SocialWindowsScreen, PieMenuDisabledButtonIsDarkerThanAnEnabledOne) {
    ASSERT_TRUE(ready);
    pie = std::make_unique<PieMenu>();
    ASSERT_TRUE(pie->Load(ui.GetContext()));
    auto noop = [] {};
    pie->ShowAt(640, 360, noop, nullptr, noop, nullptr, noop);  // an avatar: no sit, no edit
    ui.Update();
    uint32_t tx = 0, ty = 0, sx = 0, sy = 0;
    ASSERT_TRUE(RightPad(pie->GetDocument(), "pie-btn-touch", 8, tx, ty));
    ASSERT_TRUE(RightPad(pie->GetDocument(), "pie-btn-sit", 8, sx, sy));
    // The enabled button shows the theme's button colour #34405a.
    Draw(tx, ty, {0x34, 0x40, 0x5a}, 3);
    const Rgb enabled = At(tx, ty);
    const Rgb disabled = At(sx, sy);
    EXPECT_LT(Luma(disabled) * 3, Luma(enabled) * 2)
        << int(disabled[0]) << "," << int(disabled[1]) << "," << int(disabled[2]);
    EXPECT_GT(Luma(disabled), 0);  // drawn, only fainter
    SaveScreenshot("pie_menu");
}

TEST_F(SocialWindowsScreen, PaySelectedAmountDiffersFromTheOthers) {
    ASSERT_TRUE(ready);
    pay = std::make_unique<PayFloater>();
    ASSERT_TRUE(pay->Load(ui.GetContext()));
    pay->Open("Ann Lee", [](int) {});
    pay->SetBalance(-5);
    pay->SelectQuickAmount(10);
    ui.Update();
    uint32_t x10 = 0, y10 = 0, x5 = 0, y5 = 0;
    ASSERT_TRUE(RightPad(pay->GetDocument(), "pay-10", 3, x10, y10));
    ASSERT_TRUE(RightPad(pay->GetDocument(), "pay-5", 3, x5, y5));
    Draw(x5, y5, {0x34, 0x40, 0x5a}, 3);
    EXPECT_TRUE(Near(At(x10, y10), {0x2a, 0x3d, 0x57}, 3))
        << int(At(x10, y10)[0]) << "," << int(At(x10, y10)[1]) << "," << int(At(x10, y10)[2]);
    SaveScreenshot("pay");
}

TEST_F(SocialWindowsScreen, GroupsSelectedCardDiffersFromTheOthers) {
    ASSERT_TRUE(ready);
    groups = std::make_unique<GroupsFloater>();
    ASSERT_TRUE(groups->Load(ui.GetContext()));
    GroupMembership a{IdOf(1), "Builders", "Foreman", {}, 0, true};
    GroupMembership b{IdOf(2), "Sailors", "", {}, 0, true};
    GroupMembership c{IdOf(3), "Tea Club", "Member", {}, 0, true};
    groups->SetGroupsFromLogin({a, b, c}, IdOf(1), "");
    groups->Show();
    ui.Update();
    // Select the last card through the pointer, as a person would.
    Rml::ElementList cards;
    groups->GetDocument()->GetElementsByClassName(cards, "group-card");
    ASSERT_EQ(cards.size(), 3u);
    const int cx = static_cast<int>(cards[2]->GetAbsoluteLeft() + 60);
    const int cy = static_cast<int>(cards[2]->GetAbsoluteTop() + 10);
    ui.ProcessMouseMove(cx, cy, 0);
    ui.ProcessMouseButtonDown(0, 0);
    ui.ProcessMouseButtonUp(0, 0);
    ui.ProcessMouseMove(5, 5, 0);  // no hover colour on the cards
    ui.Update();
    ASSERT_EQ(groups->GetSelectedGroup(), IdOf(3));
    cards.clear();
    groups->GetDocument()->GetElementsByClassName(cards, "group-card");
    ASSERT_EQ(cards.size(), 3u);
    const uint32_t px = static_cast<uint32_t>(cards[1]->GetAbsoluteLeft() + 4);
    const uint32_t plainY = static_cast<uint32_t>(cards[1]->GetAbsoluteTop() + 4);
    const uint32_t selectedY = static_cast<uint32_t>(cards[2]->GetAbsoluteTop() + 4);
    Draw(px, selectedY, {0x2a, 0x3d, 0x57}, 3);
    const Rgb plain = At(px, plainY);
    EXPECT_FALSE(Near(plain, {0x2a, 0x3d, 0x57}, 6))
        << int(plain[0]) << "," << int(plain[1]) << "," << int(plain[2]);
    SaveScreenshot("groups");
}

TEST_F(SocialWindowsScreen, PeopleOnlineAndOfflineIndicatorsDiffer) {
    ASSERT_TRUE(ready);
    people = std::make_unique<PeopleFloater>();
    ASSERT_TRUE(people->Load(ui.GetContext()));
    BuddyListEntry ann{IdOf(1), 1, 1};
    BuddyListEntry bob{IdOf(2), 1, 1};
    people->SetFriends({ann, bob});
    msg::UUIDNameReplyMsg names;
    names.names = {{IdOf(1), "Ann", "Lee"}, {IdOf(2), "Bob", "Resident"}};
    people->UpdateNames(names);
    people->SetFriendOnline(IdOf(1), true);
    people->Show();
    ui.Update();
    Rml::ElementList online, offline;
    people->GetDocument()->GetElementsByClassName(online, "status-online");
    people->GetDocument()->GetElementsByClassName(offline, "status-offline");
    ASSERT_EQ(online.size(), 1u);
    ASSERT_EQ(offline.size(), 1u);
    auto centre = [](Rml::Element* e) {
        return std::make_pair(static_cast<uint32_t>(e->GetAbsoluteLeft() + 5),
                              static_cast<uint32_t>(e->GetAbsoluteTop() + 5));
    };
    const auto [ox, oy] = centre(online[0]);
    const auto [fx, fy] = centre(offline[0]);
    Draw(ox, oy, {0x3f, 0xb9, 0x50}, 4);
    const Rgb off = At(fx, fy);
    EXPECT_TRUE(Near(off, {0x4a, 0x54, 0x66}, 4))
        << int(off[0]) << "," << int(off[1]) << "," << int(off[2]);
    SaveScreenshot("people");
}

TEST_F(SocialWindowsScreen, NoticeSenderLinkAndBodyDifferInColour) {
    ASSERT_TRUE(ready);
    notice = std::make_unique<GroupNoticeFloater>();
    ASSERT_TRUE(notice->Load(ui.GetContext()));
    notice->resolveAgentIdByName = [](const std::string&) { return IdOf(9); };
    notice->ShowNotice("Builders", "Ann Lee", "Meeting on Friday",
                       "Bring your plans for the harbour. We start at noon.", 1700000000);
    ui.Update();
    Rml::ElementList links;
    notice->GetDocument()->GetElementsByClassName(links, "notice-from-link");
    ASSERT_EQ(links.size(), 1u);
    Rml::Element* body = notice->GetDocument()->GetElementById("notice-body");
    uint32_t bx = 0, by = 0;
    ASSERT_TRUE(RightPad(notice->GetDocument(), "btn-notice-close", 4, bx, by));
    Draw(bx, by, {0x34, 0x40, 0x5a}, 3);
    // Accent-blue text in the link; grey text, with no such excess of blue, in the body.
    EXPECT_GT(MostBlue(links[0]), 100);
    EXPECT_LT(MostBlue(body), 40);
    EXPECT_GT(Brightest(body), Luma({0x80, 0x80, 0x80}));  // the body text is drawn
    SaveScreenshot("group_notice");
}

TEST_F(SocialWindowsScreen, NoticesComposePanelShownThenHidden) {
    ASSERT_TRUE(ready);
    notices = std::make_unique<GroupNoticesFloater>();
    ASSERT_TRUE(notices->Load(ui.GetContext()));
    notices->ShowForGroup(IdOf(1), "Builders");
    GroupNoticeListEntry first;
    first.noticeId = IdOf(20);
    first.timestamp = 1700000000;
    first.fromName = "Ann Lee";
    first.subject = "Meeting on Friday";
    first.hasAttachment = true;
    GroupNoticeListEntry second;
    second.noticeId = IdOf(21);
    second.timestamp = 1690000000;
    second.fromName = "Bob";
    second.subject = "Harbour works";
    notices->SetNotices(IdOf(1), {first, second});
    notices->ShowCompose(true);
    ui.Update();
    uint32_t sx = 0, sy = 0;
    ASSERT_TRUE(RightPad(notices->GetDocument(), "btn-notice-send", 4, sx, sy));
    // The primary send button is accent blue while the panel is shown.
    Draw(sx, sy, {0x4d, 0xa3, 0xff}, 3);
    SaveScreenshot("group_notices_compose");
    notices->ShowCompose(false);
    ui.Update();
    ASSERT_TRUE(Frame());
    const Rgb after = WaitForScreenPixel(sx, sy, {0, 0, 0}, 255);
    std::string error;
    ASSERT_TRUE(render::testing::ReadXwdScreen(render::testing::XvfbScreenPath(), screen, error))
        << error;
    (void)after;
    const Rgb hidden = At(sx, sy);
    EXPECT_FALSE(Near(hidden, {0x4d, 0xa3, 0xff}, 40))
        << int(hidden[0]) << "," << int(hidden[1]) << "," << int(hidden[2]);
    SaveScreenshot("group_notices");
}

}  // namespace
}  // namespace kt::ui
