/*
 * Drives the object edit window without a graphics device, through its public calls and through
 * clicks on its elements, and checks the resulting text, style classes and callbacks. Data flows
 * in two steps: OpenForObject names the object, then properties and contents arrive and are
 * accepted only while their object id matches the open one. The fixture's callbacks write into
 * counters and string lists, which the tests compare after each action. The last test needs no
 * window and checks the static icon lookup on its own.
 */
#include "ui/edit_floater.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/window_test_support.h"

namespace kt::ui {
namespace {

using testing::HasClass;
using testing::TextOf;

const Uuid kObject = Uuid::FromString("0a0b0c0d-0000-4000-8000-00000000000e");
// A second object, used to prove that data addressed to it leaves the window for kObject
// unchanged.
const Uuid kOther = Uuid::FromString("0f0f0f0f-0000-4000-8000-000000000001");
const Uuid kOwner = Uuid::FromString("11111111-2222-4333-8444-555555555555");
const Uuid kCreator = Uuid::FromString("66666666-7777-4888-8999-aaaaaaaaaaaa");
// The UTF-8 bytes of an em dash, which the window shows for a value that is unknown or empty.
const std::string kDash = "\xe2\x80\x94";

inv::InventoryItem Item(const std::string& name, int8_t assetType, int8_t inventoryType) {
    inv::InventoryItem item;
    item.name = name;
    item.assetType = assetType;
    item.inventoryType = inventoryType;
    // The id ends in two digits made from the name's length: "Tex" gives 10 + 3 = 13 and an empty
    // name gives 10. Names of equal length therefore share an id, and a name of 90 or more
    // characters would make the id too long.
    item.itemId = Uuid::FromString("99999999-0000-4000-8000-0000000000" +
                                   std::to_string(10 + static_cast<int>(name.size())));
    return item;
}

// The description is left empty on purpose, so that a test can see how the window shows an object
// without one. The name contains markup characters that must appear unchanged.
msg::ObjectPropertiesMsg Properties(const Uuid& id, uint32_t ownerMask) {
    msg::ObjectPropertiesMsg p;
    p.objectId = id;
    p.ownerId = kOwner;
    p.creatorId = kCreator;
    p.ownerMask = ownerMask;
    p.name = "Chair <b>&";
    return p;
}

class EditFloaterTest : public testing::FloaterTest<EditFloater> {
protected:
    void SetUp() override {
        // The base set-up runs first, and the callbacks are attached afterwards. They capture the
        // fixture, whose members start afresh for each test because GoogleTest builds a new
        // fixture object every time.
        FloaterTest::SetUp();
        floater.onRequestContents = [this] { ++contentRequests; };
        floater.onClosed = [this] { ++closes; };
        // Item and object are joined into one string such as "Sound@<id>", so a single comparison
        // checks both which row was opened and which object it was reported for.
        floater.onOpenItem = [this](const inv::InventoryItem& item, const Uuid& object) {
            opened.push_back(item.name + "@" + object.ToString());
        };
        floater.onNewScript = [this](const Uuid& id) {
            created.push_back("script@" + id.ToString());
        };
        floater.onNewNotecard = [this](const Uuid& id) {
            created.push_back("notecard@" + id.ToString());
        };
    }
    void Tab(const char* id) { ClickAt(doc->GetElementById(id)); }
    // The order matters: an item's index becomes the number in its row id, so "My <script>" is
    // content-item-3.
    std::vector<inv::InventoryItem> FourItems() {
        return {Item("Tex", 0, 0), Item("Sound", 1, 1), Item("Note", 7, 7),
                Item("My <script>", 10, 10)};
    }

    int contentRequests = 0;
    int closes = 0;
    std::vector<std::string> opened;
    std::vector<std::string> created;
};

TEST_F(EditFloaterTest, WaitingForPropertiesThenShown) {
    floater.OpenForObject(1234, kObject);
    EXPECT_TRUE(floater.IsVisible());
    EXPECT_EQ(TextOf(doc, "edit-localid"), "1234");
    for (const char* id : {"edit-name", "edit-desc", "edit-owner", "edit-creator", "edit-perms"})
        EXPECT_EQ(TextOf(doc, id), kDash) << id;
    EXPECT_EQ(TextOf(doc, "edit-status"), "Waiting for object properties\xe2\x80\xa6");

    // The id is not that of the open object, so the dash must remain.
    floater.SetObjectProperties(Properties(kOther, 0x4000));
    EXPECT_EQ(TextOf(doc, "edit-name"), kDash);

    // Copy and transfer without the modify bit 0x4000: the words are listed, and the status turns
    // into an error. The empty description still shows as a dash.
    floater.SetObjectProperties(Properties(kObject, 0x8000 | 0x2000));
    EXPECT_EQ(TextOf(doc, "edit-name"), "Chair <b>&");
    EXPECT_EQ(TextOf(doc, "edit-desc"), kDash);
    EXPECT_EQ(TextOf(doc, "edit-owner"), kOwner.ToString());
    EXPECT_EQ(TextOf(doc, "edit-creator"), kCreator.ToString());
    EXPECT_EQ(TextOf(doc, "edit-perms"), "copy, transfer");
    EXPECT_EQ(TextOf(doc, "edit-status"), "You do not have permission to modify this object.");
    EXPECT_TRUE(HasClass(doc, "edit-status", "error"));

    // All three permission bits are set here. The second reply must replace the status text and
    // also remove the error class left by the first one.
    floater.SetObjectProperties(Properties(kObject, 0x7FFFFFFF));
    EXPECT_EQ(TextOf(doc, "edit-perms"), "modify, copy, transfer");
    EXPECT_EQ(TextOf(doc, "edit-status"),
              "Move and rotate handles are available; scale is not implemented yet.");
    EXPECT_FALSE(HasClass(doc, "edit-status", "error"));
}

TEST_F(EditFloaterTest, PermissionWords) {
    // Only 0x4000, 0x8000 and 0x2000 count, and the words keep the order modify, copy, transfer.
    // In 0xFFFF9FFF the digit 9 is binary 1001, which leaves 0x8000 set and the other two clear,
    // hence "copy"; in 0xFFFF1FFF all three are clear, so the other set bits yield "none".
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "none"},          {0x4000, "modify"},           {0x8000, "copy"},
        {0x2000, "transfer"}, {0x6000, "modify, transfer"}, {0xFFFF9FFF, "copy"},
        {0xFFFF1FFF, "none"},
    };
    for (const auto& [mask, words] : cases) EXPECT_EQ(EditFloater::PermissionWords(mask), words);
}

TEST_F(EditFloaterTest, AfterHidingDataForTheObjectIsIgnored) {
    floater.OpenForObject(7, kObject);
    floater.Hide();
    // These stand for replies that arrive late. Hiding resets the local id to 0 and the object id
    // to null, so even data for the object that was open a moment ago no longer matches.
    floater.SetObjectProperties(Properties(kObject, 0x4000));
    floater.SetContents(kObject, FourItems());
    EXPECT_EQ(TextOf(doc, "edit-name"), kDash);
    EXPECT_EQ(floater.GetLocalId(), 0u);
    EXPECT_TRUE(floater.GetObjectId().IsNull());
}

TEST_F(EditFloaterTest, ContentsAreRequestedOncePerObject) {
    floater.OpenForObject(7, kObject);
    // Opening alone asks for nothing. The first visit to the contents tab sends the request, a
    // return to the tab does not repeat it, and opening another object goes back to the general
    // tab and allows one new request.
    EXPECT_EQ(contentRequests, 0);
    Tab("btn-tab-contents");
    EXPECT_EQ(floater.GetTab(), 1);
    EXPECT_TRUE(HasClass(doc, "edit-tab-general", "hidden"));
    EXPECT_FALSE(HasClass(doc, "edit-tab-contents", "hidden"));
    EXPECT_TRUE(HasClass(doc, "btn-tab-contents", "active"));
    EXPECT_EQ(TextOf(doc, "edit-contents-status"), "Loading contents\xe2\x80\xa6");
    Tab("btn-tab-general");
    EXPECT_FALSE(HasClass(doc, "btn-tab-contents", "active"));
    Tab("btn-tab-contents");
    EXPECT_EQ(contentRequests, 1);
    floater.OpenForObject(8, kOther);
    EXPECT_EQ(floater.GetTab(), 0);
    Tab("btn-tab-contents");
    EXPECT_EQ(contentRequests, 2);
}

TEST_F(EditFloaterTest, ContentStates) {
    floater.OpenForObject(7, kObject);
    Tab("btn-tab-contents");
    struct Case {
        std::vector<inv::InventoryItem> items;
        const char* error;
        std::string status;
        bool isError;
        int rows;
    };
    // The cases run in order on the same window, so each one also proves that the rows and the
    // error class of the one before are gone. A null error selects SetContents, and one item must
    // read "1 item", not "1 items".
    const Case cases[] = {
        {{}, "HTTP status 502 <b>bad</b> & worse", "HTTP status 502 <b>bad</b> & worse", true, 0},
        {{}, nullptr, "This object's inventory is empty.", false, 0},
        {{Item("", 7, 7)}, nullptr, "1 item", false, 1},
        {FourItems(), nullptr, "4 items", false, 4},
    };
    for (const Case& c : cases) {
        if (c.error)
            floater.SetContentsError(kObject, c.error);
        else
            floater.SetContents(kObject, c.items);
        EXPECT_EQ(TextOf(doc, "edit-contents-status"), c.status);
        EXPECT_EQ(HasClass(doc, "edit-contents-status", "error"), c.isError) << c.status;
        EXPECT_EQ(doc->GetElementById("edit-contents-list")->GetNumChildren(), c.rows);
    }
    // The text starts with the icon's glyph in UTF-8. The bytes ef 9c 8e encode U+F70E, which is
    // the icon that the table at the end of the file expects for type 10.
    EXPECT_EQ(TextOf(doc, "content-item-3"), "\xef\x9c\x8eMy <script>");
    floater.SetContents(kObject, {Item("", 7, 7)});
    EXPECT_EQ(TextOf(doc, "content-item-0"), "\xef\x85\x9c(no name)");
    floater.SetContentsError(kOther, "not ours");
    EXPECT_EQ(TextOf(doc, "edit-contents-status"), "1 item");
}

TEST_F(EditFloaterTest, ClickOnARowIconOpensThatItem) {
    floater.OpenForObject(7, kObject);
    Tab("btn-tab-contents");
    floater.SetContents(kObject, FourItems());
    Rml::Element* row = doc->GetElementById("content-item-3");
    ASSERT_NE(row, nullptr);
    // The click lands on the icon inside the row, not on the row element itself, and must still
    // open the row's item.
    ClickAt(row->GetChild(0));
    EXPECT_EQ(opened, (std::vector<std::string>{"My <script>@" + kObject.ToString()}));
    ClickAt(doc->GetElementById("content-item-1"));
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], "Sound@" + kObject.ToString());
    // Below the last row: the list itself.
    Rml::Element* list = doc->GetElementById("edit-contents-list");
    // The layout has to be current before the list's position is read. The click 4 pixels above
    // the list's bottom edge meets no row as long as the list is taller than its four rows.
    context->Update();
    kt::test::ClickAt(context, static_cast<int>(list->GetAbsoluteLeft() + 20),
                      static_cast<int>(list->GetAbsoluteTop() + list->GetOffsetHeight() - 4));
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(EditFloaterTest, ModesAndNewItemButtons) {
    floater.OpenForObject(7, kObject);
    EXPECT_EQ(floater.gizmoMode, 0);
    ClickAt(doc->GetElementById("btn-mode-rotate"));
    EXPECT_EQ(floater.gizmoMode, 1);
    EXPECT_TRUE(HasClass(doc, "btn-mode-rotate", "active"));
    EXPECT_FALSE(HasClass(doc, "btn-mode-move", "active"));
    // The mode belongs to the window and not to the object: rotate stays chosen when something
    // else is opened.
    floater.OpenForObject(8, kObject);
    EXPECT_EQ(floater.gizmoMode, 1);
    ClickAt(doc->GetElementById("btn-mode-move"));
    EXPECT_EQ(floater.gizmoMode, 0);
    EXPECT_TRUE(HasClass(doc, "btn-mode-move", "active"));
    // The two buttons are clicked at their place on screen, so their tab has to be showing first.
    Tab("btn-tab-contents");
    ClickAt(doc->GetElementById("btn-new-script"));
    ClickAt(doc->GetElementById("btn-new-notecard"));
    EXPECT_EQ(created, (std::vector<std::string>{"script@" + kObject.ToString(),
                                                 "notecard@" + kObject.ToString()}));
}

TEST_F(EditFloaterTest, TwoHidesOneClose) {
    // A Hide on a window that was never opened must not report a close. Later the close button and
    // a further Hide count as one close together, and reopening arms the report again.
    floater.Hide();
    EXPECT_EQ(closes, 0);
    floater.OpenForObject(7, kObject);
    ClickAt(doc->GetElementById("btn-close"));
    EXPECT_FALSE(floater.IsVisible());
    floater.Hide();
    EXPECT_EQ(closes, 1);
    floater.OpenForObject(9, kObject);
    floater.Hide();
    EXPECT_EQ(closes, 2);
}

TEST(EditFloaterIconsTest, IconTable) {
    struct Case {
        int asset;
        int inventory;
        const char* glyph;
    } cases[] = {
        {0, 0, "&#xf03e;"},   {12, 0, "&#xf03e;"},  {15, 0, "&#xf03e;"},  {18, 0, "&#xf03e;"},
        {19, 0, "&#xf03e;"},  {1, 1, "&#xf028;"},   {17, 1, "&#xf028;"},  {3, 3, "&#xf3c5;"},
        {4, 10, "&#xf70e;"},  {10, 10, "&#xf70e;"}, {5, 18, "&#xf553;"},  {6, 6, "&#xf1b2;"},
        {49, 6, "&#xf1b2;"},  {7, 7, "&#xf15c;"},   {13, 18, "&#xf007;"}, {20, 19, "&#xf70c;"},
        {21, 20, "&#xf25b;"}, {24, 18, "&#xf553;"}, {24, 17, "&#xf553;"}, {24, 6, "&#xf1b2;"},
        {-1, -1, "&#xf1b2;"}, {2, 17, "&#xf553;"},  {255, 0, "&#xf1b2;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EditFloater::ContentIcon(static_cast<uint8_t>(c.asset),
                                           static_cast<uint8_t>(c.inventory)),
                  c.glyph)
            << c.asset << "/" << c.inventory;
}

}  // namespace
}  // namespace kt::ui
