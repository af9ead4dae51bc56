// The pie menu's actions against a real circuit and the loopback test simulator: the menu and the
// pay window are loaded from their real documents and clicked through the context, and every
// message is read back by the simulator from its wire layout.
#include "session/pie_actions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/msg/circuit_fixture.h"
#include "tests/rml/rml_fixture.h"
#include "tests/support/rml_clicks.h"
#include "ui/app_url.h"

namespace kt::session {
namespace {

using kt::msg::testing::kAgentId;
using kt::msg::testing::kSessionId;
using kt::test::ClickElementById;
using kt::test::SimAgentRequestSit;
using kt::test::SimFrequency;
using kt::test::SimMessage;
using kt::test::SimMoneyTransferRequest;
using kt::test::SimObjectGrab;
using kt::test::SimObjectSelection;
using kt::test::TestSimulator;

// Builds ids that differ only in their last byte. The fixed first byte keeps even IdOf(0) from
// being the null id, which the target without a local id relies on further down.
Uuid IdOf(uint8_t n) {
    Uuid id;
    id.bytes[0] = 0x33;
    id.bytes[15] = n;
    return id;
}

// Joins the circuit, the two windows and one `selection` that the actions and the menu's close
// hook both change. GoogleTest builds a new fixture for each test, so the selection, the marker
// count and the list of opened editors start afresh.
class PieActionsTest : public kt::msg::testing::CircuitFixture {
protected:
    void SetUp() override {
        CircuitFixture::SetUp();
        EstablishQuiet();
        // RmlUi takes its interfaces before Initialise and goes on using them until Shutdown, so
        // both are members that outlive the library's session.
        Rml::SetSystemInterface(&system);
        Rml::SetRenderInterface(&render);
        ASSERT_TRUE(Rml::Initialise());
        context = Rml::CreateContext("main", {1280, 720});
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(Rml::LoadFontFace(rml_test::DejaVu("DejaVuSans.ttf")));
        ASSERT_TRUE(menu->Load(context));
        ASSERT_TRUE(pay->Load(context));
        // Hiding the menu runs the selection clean-up, so a click that closes the menu triggers
        // both its action and OnPieMenuClosed. The tests on edit and touch depend on this pairing.
        menu->onHidden = [this] { OnPieMenuClosed(circuit, selection); };
        openEditor = [this](uint32_t local, const Uuid& id) {
            editorOpened.push_back({local, id});
        };
    }
    void TearDown() override {
        // Both windows go before Rml::Shutdown, as their documents live in the context that
        // Shutdown destroys. The interfaces are unset only after that.
        menu.reset();
        pay.reset();
        Rml::Shutdown();
        Rml::SetSystemInterface(nullptr);
        Rml::SetRenderInterface(nullptr);
        // The dispatcher is one instance for the whole process. The profile test leaves a callback
        // in it that refers to a local vector, which would dangle in later tests if it stayed.
        kt::ui::KgUrlDispatcher::Instance().onOpenProfile = nullptr;
        CircuitFixture::TearDown();
    }

    void Open(const PieActions& a) {
        // The actions are handed over as they are, empty ones included. The update that follows
        // applies style and layout, so the entries are in place before a click is sent to them.
        menu->ShowAt(500, 300, a.touch, a.sit, a.profile, a.edit, a.pay);
        context->Update();
    }
    bool ClickMenu(const std::string& id) {
        return ClickElementById(context, menu->GetDocument(), id);
    }
    bool ClickPay(const std::string& id) {
        return ClickElementById(context, pay->GetDocument(), id);
    }

    // Delivered messages of one kind after a marker that the circuit sends last, so that nothing
    // sent before it can still be on its way.
    std::vector<SimMessage> AfterMarker(SimFrequency frequency, uint32_t number) {
        // The marker goes out as low-frequency message 24. Counting markers makes a second call in
        // the same test wait for two of them; waiting for one would return at once on the old
        // marker and prove nothing about later messages.
        circuit.SendEconomyDataRequest();
        AwaitDelivered(SimFrequency::Low, 24, ++markers);
        return DeliveredOf(frequency, number);
    }
    std::vector<SimMessage> Await(SimFrequency frequency, uint32_t number, size_t count) {
        return AwaitDelivered(frequency, number, count);
    }
    PieTarget Object(uint32_t local, uint32_t root) {
        PieTarget t;
        t.localId = local;
        // The full id is derived from the local id cut to one byte, so Object(42, 40) has the ids
        // IdOf(42) and IdOf(40). Local ids that differ by a multiple of 256 would share a full id.
        // Passing the same number twice makes the object its own root.
        t.objectId = IdOf(static_cast<uint8_t>(local));
        t.rootLocalId = root;
        t.rootObjectId = IdOf(static_cast<uint8_t>(root));
        t.profileId = IdOf(0x99);  // the owner
        t.payName = "this object";
        return t;
    }
    PieTarget Avatar() {
        PieTarget t;
        t.isAvatar = true;
        t.localId = 12;
        // An avatar's object id and profile id are the same, unlike those of an object, whose
        // profile id is its owner's.
        t.objectId = IdOf(0x50);
        t.profileId = IdOf(0x50);
        t.profileName = "Ann Lee";
        t.payName = "Ann Lee";
        return t;
    }

    rml_test::QuietSystemInterface system;
    rml_test::RecordingRenderInterface render;
    Rml::Context* context = nullptr;
    std::unique_ptr<ui::PieMenu> menu = std::make_unique<ui::PieMenu>();
    std::unique_ptr<ui::PayFloater> pay = std::make_unique<ui::PayFloater>();
    size_t markers = 0;
    SelectionState selection;
    OpenEditorFn openEditor;
    std::vector<std::pair<uint32_t, Uuid>> editorOpened;
};

TEST_F(PieActionsTest, TouchSendsAGrabThenADeGrabOfThePickedPrim) {
    // Prim 42 hangs under root 40, so the local id in the messages tells whether the touch went to
    // the picked prim or to its root.
    PieTarget t = Object(42, 40);
    t.surface.position = {1.0f, 2.0f, 3.0f};
    t.surface.face = 2;
    Open(BuildPieActions(t, circuit, selection, pay.get(), openEditor));
    ASSERT_TRUE(ClickMenu("pie-btn-touch"));
    const SimMessage grab = Await(SimFrequency::Low, 117, 1).at(0);
    const SimMessage degrab = Await(SimFrequency::Low, 119, 1).at(0);
    // The two messages are awaited separately, so the order they were read in says nothing. The
    // circuit's sequence numbers show which was sent first.
    EXPECT_LT(grab.sequence, degrab.sequence);
    SimObjectGrab g, d;
    ASSERT_TRUE(TestSimulator::ReadObjectGrab(grab.body, g));
    ASSERT_TRUE(TestSimulator::ReadObjectDeGrab(degrab.body, d));
    EXPECT_EQ(g.agentId, kAgentId);
    EXPECT_EQ(g.sessionId, kSessionId);
    EXPECT_EQ(g.localId, 42u);
    EXPECT_EQ(d.localId, 42u);
    ASSERT_EQ(g.surfaces.size(), 1u);
    EXPECT_EQ(g.surfaces[0].faceIndex, 2);
    EXPECT_EQ(g.surfaces[0].position, (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
    EXPECT_FALSE(menu->IsVisible());
}

TEST_F(PieActionsTest, SitRequestsASeatOnThePickedObject) {
    Open(BuildPieActions(Object(42, 40), circuit, selection, pay.get(), openEditor));
    ASSERT_TRUE(ClickMenu("pie-btn-sit"));
    SimAgentRequestSit sit;
    ASSERT_TRUE(
        TestSimulator::ReadAgentRequestSit(Await(SimFrequency::High, 6, 1).at(0).body, sit));
    EXPECT_EQ(sit.agentId, kAgentId);
    // The seat request names the picked child by its full id, IdOf(42), and not the root,
    // IdOf(40).
    EXPECT_EQ(sit.targetId, IdOf(42));
    EXPECT_EQ(sit.offset, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
}

TEST_F(PieActionsTest, EditOnAChildSelectsTheRootAndClosingKeepsItSelected) {
    // The state a right click on child 7 leaves behind is set by hand, so no select message for it
    // is in the simulator's record and the counts below start from zero.
    selection.selectedLocalId = 7;  // the right click selected the child
    selection.pieTargetLocalId = 7;
    Open(BuildPieActions(Object(7, 3), circuit, selection, pay.get(), openEditor));
    ASSERT_TRUE(ClickMenu("pie-btn-edit"));
    SimObjectSelection deselect, select;
    ASSERT_TRUE(
        TestSimulator::ReadObjectDeselect(Await(SimFrequency::Low, 111, 1).at(0).body, deselect));
    ASSERT_TRUE(
        TestSimulator::ReadObjectSelect(Await(SimFrequency::Low, 110, 1).at(0).body, select));
    // Editing works on the whole object: child 7 is deselected, root 3 is selected, and the editor
    // opens with the root's local id and full id.
    EXPECT_EQ(deselect.localIds, std::vector<uint32_t>{7});
    EXPECT_EQ(select.localIds, std::vector<uint32_t>{3});
    EXPECT_EQ(editorOpened, (std::vector<std::pair<uint32_t, Uuid>>{{3, IdOf(3)}}));
    EXPECT_EQ(selection.selectedLocalId, 3u);
    EXPECT_EQ(selection.pieTargetLocalId, 3u);
    EXPECT_EQ(selection.editLocalId, 3u);
    // The menu closed with the click; its close sent nothing more.
    EXPECT_FALSE(menu->IsVisible());
    // One of each is the pair the edit itself sent. If the close hook released the selection here,
    // as it does after a touch, a second deselect would arrive and the root would lose its
    // selection while the editor is open.
    EXPECT_EQ(AfterMarker(SimFrequency::Low, 111).size(), 1u);
    EXPECT_EQ(AfterMarker(SimFrequency::Low, 110).size(), 1u);
}

TEST_F(PieActionsTest, EditOnARootSendsNoSelectionChange) {
    selection.selectedLocalId = 3;
    // Local id and root are both 3 and 3 is already selected, so there is nothing to swap. The
    // editor opens and `editLocalId` is set all the same.
    Open(BuildPieActions(Object(3, 3), circuit, selection, pay.get(), openEditor));
    ASSERT_TRUE(ClickMenu("pie-btn-edit"));
    EXPECT_EQ(editorOpened.size(), 1u);
    EXPECT_EQ(selection.editLocalId, 3u);
    EXPECT_TRUE(AfterMarker(SimFrequency::Low, 111).empty());
    EXPECT_TRUE(AfterMarker(SimFrequency::Low, 110).empty());
}

TEST_F(PieActionsTest, ClosingAfterTouchReleasesTheSelection) {
    selection.selectedLocalId = 5;
    selection.pieTargetLocalId = 5;
    Open(BuildPieActions(Object(5, 5), circuit, selection, pay.get(), openEditor));
    // The touch itself leaves the selection alone; the deselect comes from the close hook that
    // runs when the click hides the menu. No edit has begun, so object 5 is released.
    ASSERT_TRUE(ClickMenu("pie-btn-touch"));
    SimObjectSelection deselect;
    ASSERT_TRUE(
        TestSimulator::ReadObjectDeselect(Await(SimFrequency::Low, 111, 1).at(0).body, deselect));
    EXPECT_EQ(deselect.localIds, std::vector<uint32_t>{5});
    // Zero means nothing is selected, and it is what keeps the second Hide below from sending
    // another deselect.
    EXPECT_EQ(selection.selectedLocalId, 0u);
    EXPECT_EQ(selection.pieTargetLocalId, 0u);
    // Hiding again has nothing left to release.
    menu->Hide();
    EXPECT_EQ(AfterMarker(SimFrequency::Low, 111).size(), 1u);
}

TEST_F(PieActionsTest, PayingAnAvatarAndAnObjectUseTheirTransactionTypes) {
    struct Case {
        const char* what;
        bool avatar;
        int32_t type;
        Uuid dest;
    };
    // An avatar is paid under its agent id with type 5001. An object is paid under its own id,
    // IdOf(42), with type 5008, and neither its root nor its owner, IdOf(0x99), is named as the
    // receiver.
    const Case cases[] = {{"avatar", true, 5001, IdOf(0x50)}, {"object", false, 5008, IdOf(42)}};
    // Both cases share one simulator, so the transfers pile up. The second pass waits for two
    // messages and reads the one at index 1; index 0 would be the avatar's payment again.
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PieTarget t = c.avatar ? Avatar() : Object(42, 40);
        // Without this flag on the object or its parent no pay action is built, and the click on
        // the pay entry would have nothing to run. An avatar needs no flag.
        t.updateFlags = c.avatar ? 0 : kObjectFlagTakesMoney;
        Open(BuildPieActions(t, circuit, selection, pay.get(), openEditor));
        ASSERT_TRUE(ClickMenu("pie-btn-pay"));
        // The pay window has only just been shown, so it needs a layout pass before its own
        // buttons are clicked.
        context->Update();
        ASSERT_TRUE(pay->IsVisible());
        EXPECT_EQ(pay->GetDocument()->GetElementById("pay-target")->GetInnerText(),
                  "Pay " + t.payName);
        ASSERT_TRUE(ClickPay("pay-10"));
        ASSERT_TRUE(ClickPay("pay-confirm"));
        ++sent;
        SimMoneyTransferRequest money;
        ASSERT_TRUE(TestSimulator::ReadMoneyTransferRequest(
            Await(SimFrequency::Low, 311, sent).at(sent - 1).body, money));
        EXPECT_EQ(money.agentId, kAgentId);
        EXPECT_EQ(money.sourceId, kAgentId);
        EXPECT_EQ(money.destId, c.dest);
        EXPECT_EQ(money.amount, 10);
        EXPECT_EQ(money.transactionType, c.type);
        EXPECT_EQ(money.description, "");
    }
}

TEST_F(PieActionsTest, TwoConfirmationsAfterOneOpenSendOnePayment) {
    Open(BuildPieActions(Avatar(), circuit, selection, pay.get(), openEditor));
    ASSERT_TRUE(ClickMenu("pie-btn-pay"));
    ASSERT_TRUE(ClickPay("pay-5"));
    ASSERT_TRUE(ClickPay("pay-confirm"));
    // Shows the window directly, without the menu's pay action. The first confirmation used up the
    // payment that action had set up, so choosing an amount and confirming again sends nothing.
    pay->Show();
    context->Update();
    ASSERT_TRUE(ClickPay("pay-5"));
    ASSERT_TRUE(ClickPay("pay-confirm"));
    EXPECT_EQ(AfterMarker(SimFrequency::Low, 311).size(), 1u);
}

TEST_F(PieActionsTest, ProfileGoesToTheLinkDispatcher) {
    std::vector<std::pair<Uuid, std::string>> opened;
    kt::ui::KgUrlDispatcher::Instance().onOpenProfile = [&](const Uuid& id,
                                                            const std::string& name) {
        opened.push_back({id, name});
    };
    Open(BuildPieActions(Avatar(), circuit, selection, pay.get(), openEditor));
    // The click lands on the entry's label instead of its button, so the text has to trigger the
    // action too.
    ASSERT_TRUE(ClickMenu("pie-label-profile"));
    EXPECT_EQ(opened, (std::vector<std::pair<Uuid, std::string>>{{IdOf(0x50), "Ann Lee"}}));
}

TEST_F(PieActionsTest, WhichActionsATargetOffers) {
    struct Case {
        const char* what;
        PieTarget target;
        bool sit, profile, edit, pay;
    };
    PieTarget locked = Object(8, 8);
    locked.rootPropertiesCached = true;
    // Modify permission is bit 0x4000. The mask 0x2000 lacks it and 0x6000 has it, and the second
    // target is a copy of the first, so that bit alone decides whether edit is offered. The mask
    // counts once the root's properties are cached; before that, edit is offered.
    locked.rootOwnerMask = 0x2000;
    PieTarget modifiable = locked;
    modifiable.rootOwnerMask = 0x6000;
    PieTarget childOfVendor = Object(9, 8);
    // The flag sits on the parent and the child's own flags stay unset, so a click on any part of
    // a vendor can pay it.
    childOfVendor.parentUpdateFlags = kObjectFlagTakesMoney;
    PieTarget ownerless = Object(10, 10);
    ownerless.profileId = Uuid();
    // The local id is 0 but the full id IdOf(0) is not null. Sit goes by full id and stays; edit
    // needs a local id and drops out.
    PieTarget noLocal = Object(0, 0);
    PieTarget avatar = Avatar();
    const Case cases[] = {
        {"avatar", avatar, false, true, false, true},
        {"object without cached properties", Object(5, 5), true, true, true, false},
        {"owner mask without modify", locked, true, true, false, false},
        {"owner mask with modify", modifiable, true, true, true, false},
        {"child of an object that takes money", childOfVendor, true, true, true, true},
        {"no owner known", ownerless, true, false, true, false},
        {"no local id", noLocal, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PieActions a = BuildPieActions(c.target, circuit, selection, pay.get(), openEditor);
        EXPECT_TRUE(a.touch);
        // An action that isn't offered is an empty function, so the test looks at whether each one
        // is set and calls none of them. Touch has no column in the table because each target here
        // offers it.
        EXPECT_EQ(static_cast<bool>(a.sit), c.sit);
        EXPECT_EQ(static_cast<bool>(a.profile), c.profile);
        EXPECT_EQ(static_cast<bool>(a.edit), c.edit);
        EXPECT_EQ(static_cast<bool>(a.pay), c.pay);
    }
}

TEST_F(PieActionsTest, PayWithoutAPayWindowDoesNothing) {
    // Calls the action directly with a null pay window, which it has to accept without sending a
    // payment. The fixture's own window must stay hidden too.
    PieOpenPay{&circuit, nullptr, IdOf(1), "x", true}();
    EXPECT_TRUE(AfterMarker(SimFrequency::Low, 311).empty());
    EXPECT_FALSE(pay->IsVisible());
}

}  // namespace
}  // namespace kt::session
