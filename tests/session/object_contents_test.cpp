// The contents of the object in the edit window, end to end against the test simulator: the
// listing over Xfer, task scripts over Transfer (judged by their masks), new scripts and the
// notecard round trip; and inventory scripts fetched and saved through the loopback capabilities,
// their results reaching the editor through the main loop's drain.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rml/form_controls.h"
#include "session/script_handlers.h"
#include "tests/session/social_world.h"
#include "grid/byte_builder.h"
#include "tests/support/download_responders.h"
#include "tests/support/rml_clicks.h"
#include "ui/edit_floater.h"
#include "ui/script_editor_floater.h"

namespace kt::session::testing {
namespace {

// The ids differ only in their last byte, which makes a mix-up easy to read in a failure. Tests
// also use kStranger wherever an id must match nothing, such as a folder or a transaction.
const Uuid kObject = Uuid::FromString("dddddddd-0000-0000-0000-000000000001");
const Uuid kOtherObject = Uuid::FromString("dddddddd-0000-0000-0000-000000000002");
const Uuid kScriptItem = Uuid::FromString("dddddddd-0000-0000-0000-000000000010");
const Uuid kScriptAsset = Uuid::FromString("dddddddd-0000-0000-0000-000000000011");
const Uuid kNoteItem = Uuid::FromString("dddddddd-0000-0000-0000-000000000020");
const Uuid kStranger = Uuid::FromString("dddddddd-0000-0000-0000-0000000000ff");
const Uuid kNotecards = Uuid::FromString("dddddddd-0000-0000-0000-000000000030");
const Uuid kRoot = Uuid::FromString("dddddddd-0000-0000-0000-000000000031");
constexpr uint32_t kLocalId = 4242;
// Bits of the permission masks. A script needs both, so full rights are 0x4000 | 0x8000 = 0xc000.
constexpr uint32_t kModify = 0x4000;
constexpr uint32_t kCopy = 0x8000;

// One row for Listing. The tests fill it by position, so the order of the fields is part of how it
// is used.
struct ListedItem {
    Uuid itemId;
    Uuid assetId;
    Uuid ownerId;
    std::string type;     // legacy type name
    std::string invType;  // legacy inventory type name
    uint32_t ownerMask = 0;
    uint32_t everyoneMask = 0;
    std::string name;
    std::string description;
};

// Fills eight digits from the right, taking the lowest four bits each time, so short values keep
// their leading zeros: 0x4000 becomes 00004000.
std::string Hex8(uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s(8, '0');
    for (int i = 7; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = digits[v & 0xf];
    return s;
}

// An object's contents listing in the simulator's text form.
std::string Listing(const std::vector<ListedItem>& items) {
    // The listing opens with an entry for the Contents folder itself. It must not count as an
    // item: a listing with two items has to show as 2 items.
    std::string text = "\tinv_object\t0\n\t{\n\t\tobj_id\t" + kObject.ToString() +
                       "\n\t\tparent_id\t00000000-0000-0000-0000-000000000000\n\t\ttype\tcategory"
                       "\n\t\tname\tContents|\n\t}\n";
    for (const ListedItem& i : items) {
        // Only the owner and everyone masks vary; the others are fixed, and one id serves as
        // creator, owner and last owner. The name and the description are each closed by a bar.
        text += "\tinv_item\t0\n\t{\n\t\titem_id\t" + i.itemId.ToString() + "\n\t\tparent_id\t" +
                kObject.ToString() + "\n\tpermissions 0\n\t{\n\t\tbase_mask\t7fffffff" +
                "\n\t\towner_mask\t" + Hex8(i.ownerMask) + "\n\t\tgroup_mask\t00000000" +
                "\n\t\teveryone_mask\t" + Hex8(i.everyoneMask) + "\n\t\tnext_owner_mask\t00082000" +
                "\n\t\tcreator_id\t" + i.ownerId.ToString() + "\n\t\towner_id\t" +
                i.ownerId.ToString() + "\n\t\tlast_owner_id\t" + i.ownerId.ToString() +
                "\n\t\tgroup_id\t00000000-0000-0000-0000-000000000000\n\t}\n\t\tasset_id\t" +
                i.assetId.ToString() + "\n\t\ttype\t" + i.type + "\n\t\tinv_type\t" + i.invType +
                "\n\t\tflags\t00000000\n\tsale_info\t0\n\t{\n\t\tsale_type\tnot\n\t\tsale_price\t0"
                "\n\t}\n\t\tname\t" +
                i.name + "|\n\t\tdesc\t" + i.description +
                "|\n\t\tcreation_date\t1700000000\n\t}\n";
    }
    return text;
}

class ObjectContents : public SocialWorld {
protected:
    void SetUp() override {
        SocialWorld::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so it has to be
        // checked here before the context is used.
        if (HasFatalFailure()) return;
        edit = std::make_unique<ui::EditFloater>();
        ASSERT_TRUE(edit->Load(context));
        editor = std::make_unique<ui::ScriptEditorFloater>();
        ASSERT_TRUE(editor->Load(context));
        // The state gets plain pointers, while the fixture keeps ownership and clears them in
        // TearDown. The callbacks are installed once both windows can be reached through the
        // state.
        state.social.edit = edit.get();
        state.social.scriptEditor = editor.get();
        InstallSocialWindowCallbacks(state);
        xfer = std::make_unique<test::XferFileResponder>(simA);
        transfer = std::make_unique<test::TransferAssetResponder>(simA);
        // The simulator names the listing file of whatever object is asked for.
        simA.SetResponder(SimFrequency::Low, test::kLowRequestTaskInventory,
                          [this](TestSimulator& sim, const SimMessage& m) {
                              uint32_t localId = 0;
                              // A request that cannot be read gets no answer, so a wrongly encoded
                              // one shows up as a test that waits in vain.
                              if (!test::ReadRequestTaskInventory(m.body, localId)) return;
                              // The responder reads the task and the file name while a test may be
                              // changing them, so both sides take the same lock.
                              std::lock_guard<std::mutex> lock(replyMutex);
                              sim.Send(SimFrequency::Low, test::kLowReplyTaskInventory,
                                       test::ReplyTaskInventoryBody(replyTask, 3, replyFile), true);
                          });
        ASSERT_TRUE(server.Start());
    }
    void TearDown() override {
        // The order matters. Background tasks end first so none can still deliver a result, then
        // the state lets go of the windows, then the windows are destroyed, and the base comes
        // last because their documents belong to its context.
        state.tasks.Shutdown();
        state.social.edit = nullptr;
        state.social.scriptEditor = nullptr;
        editor.reset();
        edit.reset();
        SocialWorld::TearDown();
    }

    // Sets the answer for listing requests that arrive from now on, so it has to be called before
    // the Contents tab is opened. An empty file name means that the object holds nothing.
    void AnswerContentsWith(const Uuid& task, const std::string& file) {
        std::lock_guard<std::mutex> lock(replyMutex);
        replyTask = task;
        replyFile = file;
    }
    bool Click(ui::Floater& window, const std::string& id) {
        // The click needs the element's position, so the context is updated first to lay out
        // whatever has just been shown. The second update lets the effects of the click settle
        // before the caller looks at them.
        context->Update();
        const bool ok = test::ClickElementById(context, window.GetDocument(), id);
        context->Update();
        return ok;
    }
    // A missing element gives a marker text and not a crash, so the failed comparison says what is
    // wrong.
    std::string EditText(const std::string& id) {
        Rml::Element* e = edit->GetDocument()->GetElementById(id);
        return e ? e->GetInnerRML() : "<missing>";
    }
    std::string EditorStatus() {
        Rml::Element* e = editor->GetDocument()->GetElementById("script-status");
        return e ? e->GetInnerRML() : "<missing>";
    }
    std::string EditorText() {
        // The cast is unchecked and relies on script-text being a form control; only a missing
        // element is handled.
        auto* area = static_cast<Rml::ElementFormControl*>(
            editor->GetDocument()->GetElementById("script-text"));
        return area ? area->GetValue() : "<missing>";
    }
    // The edit window shows the object and its Contents tab is opened.
    void OpenContents() {
        // The window has to know its object before the tab is clicked, because the click requests
        // the listing for that object.
        edit->OpenForObject(kLocalId, kObject);
        ASSERT_TRUE(Click(*edit, "btn-tab-contents"));
    }
    // Turns the main loop (with its script step) until `done` holds.
    bool LoopUntil(const std::function<bool()>& done) {
        // Results of capability fetches and saves wait in a queue until the script step takes them
        // out. The drain therefore comes before the condition is tested; a plain PumpUntil would
        // wait for such a result in vain. Scripts that come over Transfer do not need it.
        return PumpUntil([&] {
            DrainScriptResults(state);
            return done();
        });
    }
    // The owner and the two masks are what the permission cases vary. The name contains markup, so
    // a window that does not escape it would lose part of the text.
    ListedItem Script(const Uuid& owner, uint32_t ownerMask, uint32_t everyoneMask) {
        return {kScriptItem, kScriptAsset, owner,      "lsltext", "script",
                ownerMask,   everyoneMask, "Door <b>", "opens"};
    }

    std::unique_ptr<ui::EditFloater> edit;
    std::unique_ptr<ui::ScriptEditorFloater> editor;
    std::unique_ptr<test::XferFileResponder> xfer;
    std::unique_ptr<test::TransferAssetResponder> transfer;
    HttpTestServer server;
    std::mutex replyMutex;
    Uuid replyTask = kObject;
    std::string replyFile;
};

TEST_F(ObjectContents, AListingOverXferFillsTheContentsTab) {
    // Long descriptions make the listing span several Xfer packets.
    const std::string longText(1500, 'd');
    // Two items, the second with a description of 1500 characters. That spreads the file over
    // several packets, so the viewer has to put them together before it can read the listing.
    const std::string listing = Listing({Script(kAgent, 0x7fffffff, 0),
                                         {kNoteItem, kScriptAsset, kAgent, "notecard", "notecard",
                                          0x7fffffff, 0, "Read me", longText}});
    // The reply names the file and Xfer serves it under the same name; both must be in place
    // before the tab asks.
    AnswerContentsWith(kObject, "inventory_77.tmp");
    xfer->SetFile("inventory_77.tmp", listing);
    OpenContents();
    ASSERT_TRUE(PumpUntil([&] { return EditText("edit-contents-status") == "2 items"; }))
        << EditText("edit-contents-status");
    EXPECT_EQ(xfer->RequestedNames(), std::vector<std::string>{"inventory_77.tmp"});
    // The tab can be filled before the simulator has seen the last confirmation, so the end of the
    // transfer is awaited on the simulator's side.
    EXPECT_TRUE(simA.WaitUntil([&] { return xfer->Finished() == 1; }));
    // At least three packets were confirmed, which shows that the listing really was split.
    EXPECT_GE(xfer->Confirmations(), 3u);
    Rml::Element* first = edit->GetDocument()->GetElementById("content-item-0");
    ASSERT_NE(first, nullptr);
    // The inner text is what the user reads. Finding the angle brackets in it proves that the name
    // was shown as text and not taken as markup.
    EXPECT_NE(first->GetInnerText().find("Door <b>"), std::string::npos);
    EXPECT_NE(EditText("content-item-1").find("Read me"), std::string::npos);

    // The listing's rows open through the same handlers: the script comes over Transfer.
    transfer->SetAsset(kScriptAsset, std::string("default { touch_start(integer n) {} }"));
    ASSERT_TRUE(Click(*edit, "content-item-0"));
    ASSERT_TRUE(PumpUntil([&] { return EditorText() == "default { touch_start(integer n) {} }"; }))
        << EditorText();
    EXPECT_FALSE(editor->IsReadOnly());
    const auto requests = transfer->Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The request has to name the agent, the object, the item and the asset together, because the
    // simulator decides by them whether the source may be read.
    EXPECT_EQ(requests[0].ownerId, kAgent);
    EXPECT_EQ(requests[0].taskId, kObject);
    EXPECT_EQ(requests[0].itemId, kScriptItem);
    EXPECT_EQ(requests[0].assetId, kScriptAsset);
    EXPECT_EQ(requests[0].assetType, 10);
    EXPECT_EQ(requests[0].agentId, kAgent);
    EXPECT_EQ(requests[0].sessionId, kSession);
    // After a script from an object has been opened, the viewer also asks the simulator whether it
    // is running.
    EXPECT_TRUE(WaitForBodies(test::kLowGetScriptRunning, 1));
}

TEST_F(ObjectContents, ListingsThatCannotBeShown) {
    struct Case {
        const char* what;
        Uuid task;
        std::string file;
        bool fileServed;
        std::string status;   // the Contents tab's status begins with it
        size_t xferRequests;  // RequestXfer the simulator gets
    };
    // The three ways a listing fails to appear. No file name means an empty object and no
    // transfer. A name that is not served leads to one transfer that aborts. A reply about another
    // object is ignored, so the tab goes on waiting for its own.
    const Case cases[] = {
        {"no file: nothing inside", kObject, "", false, "This object's inventory is empty.", 0},
        {"the simulator aborts", kObject, "inventory_1.tmp", false,
         "Failed to fetch this object's inventory listing.", 1},
        {"another object's listing", kOtherObject, "inventory_2.tmp", true, "Loading contents", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The responder and the simulator keep what earlier cases sent, so each case counts from
        // the totals at its start.
        const size_t before = xfer->RequestedNames().size();
        const size_t repliesBefore = Bodies(test::kLowRequestTaskInventory).size();
        AnswerContentsWith(c.task, c.file);
        // The other object's listing could be fetched, so a viewer that did not compare the ids
        // would ask for it and fail the count.
        if (c.fileServed) xfer->SetFile(c.file, Listing({}));
        edit->OpenForObject(kLocalId, kObject);
        ASSERT_TRUE(Click(*edit, "btn-tab-contents"));
        ASSERT_TRUE(WaitForBodies(test::kLowRequestTaskInventory, repliesBefore + 1));
        // In two of the cases the right outcome is that no transfer starts, so there is nothing to
        // wait for except time.
        Settle(150);
        if (c.xferRequests > 0) {
            ASSERT_TRUE(simA.WaitUntil([&] { return xfer->RequestedNames().size() > before; }));
        }
        ASSERT_TRUE(PumpUntil([&] {
            // A search from the end limited to position 0 succeeds only when the text begins with
            // the expected status.
            return EditText("edit-contents-status").rfind(c.status, 0) == 0;
        })) << EditText("edit-contents-status");
        EXPECT_EQ(xfer->RequestedNames().size() - before, c.xferRequests);
    }
}

TEST_F(ObjectContents, TaskScriptsAreJudgedByTheirMasks) {
    struct Case {
        const char* what;
        Uuid owner;
        uint32_t ownerMask, everyoneMask;
        uint8_t godLevel;
        bool fetched;
        bool readOnly;
    };
    // The owner is judged by the owner mask and anyone else by the everyone mask, and both bits
    // are needed. In the second case the owner mask is 0x4000 alone, so the script is refused
    // although the everyone mask is 0xc000. The fourth case is the reverse. God level 200 gets
    // past the masks but only to read, and 199 does not.
    const Case cases[] = {
        {"own script, full rights", kAgent, kModify | kCopy, 0, 0, true, false},
        {"own script without copy", kAgent, kModify, kModify | kCopy, 0, false, false},
        {"someone's script, everyone may modify and copy", kStranger, 0, kModify | kCopy, 0, true,
         false},
        {"someone's script, copy only", kStranger, kModify | kCopy, kCopy, 0, false, false},
        {"copy only, administrator", kStranger, 0, kCopy, 200, true, true},
        {"no rights, god level 199", kStranger, 0, 0, 199, false, false},
    };
    // The simulator would serve the source to anyone here, so a refusal can only come from the
    // viewer's own check.
    transfer->SetAsset(kScriptAsset, std::string("state_entry"));
    edit->OpenForObject(kLocalId, kObject);
    // Counts the transfers expected so far; it rises only in the cases that may fetch.
    size_t requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state.godLevel = c.godLevel;
        // The window is hidden first, so that seeing it afterwards shows this case opened it and
        // not the one before.
        editor->Hide();
        const ListedItem listed = Script(c.owner, c.ownerMask, c.everyoneMask);
        inv::InventoryItem item;
        item.itemId = listed.itemId;
        item.assetId = listed.assetId;
        item.ownerId = listed.ownerId;
        item.ownerMask = listed.ownerMask;
        item.everyoneMask = listed.everyoneMask;
        item.assetType = 10;
        item.name = listed.name;
        OpenTaskScript(state, item, kObject);
        // The editor opens even when the script is refused, because it is where the refusal is
        // shown.
        EXPECT_TRUE(editor->IsVisible());
        if (c.fetched) {
            ASSERT_TRUE(PumpUntil([&] { return !editor->IsLoading(); }));
            EXPECT_EQ(EditorText(), "state_entry");
            EXPECT_EQ(editor->IsReadOnly(), c.readOnly);
            ++requests;
        } else {
            EXPECT_EQ(EditorStatus(), "You do not have permission to view or edit this script.");
            // A transfer started in spite of the refusal gets time to reach the simulator before
            // the count below.
            Settle(100);
        }
        EXPECT_EQ(transfer->Requests().size(), requests);
    }
    // The running state is asked for once per fetched script and not for a refused one, so the two
    // counts agree.
    EXPECT_EQ(Bodies(test::kLowGetScriptRunning).size(), requests);

    // A notecard row and a row without an item id open nothing.
    inv::InventoryItem note;
    note.itemId = kNoteItem;
    note.assetType = 7;
    OpenTaskScript(state, note, kObject);
    inv::InventoryItem unnamed;
    // The type is right for a script, so the missing item id is the one thing that stops it.
    unnamed.assetType = 10;
    OpenTaskScript(state, unnamed, kObject);
    Settle(100);
    EXPECT_EQ(transfer->Requests().size(), requests);
}

TEST_F(ObjectContents, AScriptTheSimulatorRefusesShowsTheFailure) {
    edit->OpenForObject(kLocalId, kObject);
    inv::InventoryItem item;
    item.itemId = kScriptItem;
    item.assetId = kScriptAsset;  // not served: TransferInfo says unknown source
    item.ownerId = kAgent;
    // The masks grant full rights, so the viewer does send the request and the failure has to come
    // from the simulator's answer.
    item.ownerMask = kModify | kCopy;
    item.assetType = 10;
    OpenTaskScript(state, item, kObject);
    // A failed transfer must end the loading state too, or the editor would wait for a source that
    // is not coming.
    ASSERT_TRUE(PumpUntil([&] { return !editor->IsLoading(); }));
    EXPECT_EQ(EditorStatus(),
              "Could not load this script: Failed to fetch this script's source (no permission, "
              "or the object doesn't allow it).");
}

TEST_F(ObjectContents, NewScriptAndTheNotecardRoundTrip) {
    // An empty object is enough here, because the test counts how often the listing is requested
    // and does not read it.
    AnswerContentsWith(kObject, "");
    OpenContents();
    ASSERT_TRUE(WaitForBodies(test::kLowRequestTaskInventory, 1));

    ASSERT_TRUE(Click(*edit, "btn-new-script"));
    ASSERT_TRUE(WaitForBodies(test::kLowRezScript, 1));
    test::SimTaskItem rez;
    ASSERT_TRUE(test::ReadRezScript(Bodies(test::kLowRezScript)[0], rez));
    EXPECT_EQ(rez.localId, kLocalId);
    EXPECT_EQ(rez.item.name, "New Script");
    EXPECT_EQ(rez.item.assetType, 10);
    // Opening the tab caused the first listing request. Adding the script causes a second, so that
    // the tab shows the new item.
    ASSERT_TRUE(WaitForBodies(test::kLowRequestTaskInventory, 2));

    // Without a notecard folder in the skeleton the notecard is made in the inventory root.
    struct Case {
        const char* what;
        std::vector<inv::InventoryFolder> skeleton;
        Uuid folder;
    };
    // A folder with another default type. It stands in both skeletons, so taking simply the first
    // folder would give the wrong target in both cases.
    inv::InventoryFolder other;
    other.folderId = kStranger;
    other.typeDefault = 3;
    inv::InventoryFolder notes;
    notes.folderId = kNotecards;
    notes.typeDefault = 7;
    const Case cases[] = {{"no notecard folder", {other}, kRoot},
                          {"a notecard folder", {other, notes}, kNotecards}};
    state.loginResponse.inventoryRoot = kRoot;
    size_t made = 0;
    // Starts at 2 for the listing requests already made, one on opening the tab and one after the
    // new script.
    size_t listed = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state.loginResponse.inventorySkeleton = c.skeleton;
        // The notecard is made in three steps: the viewer creates it in the inventory, the
        // simulator confirms it, and the viewer then puts the confirmed item into the object.
        ASSERT_TRUE(Click(*edit, "btn-new-notecard"));
        ASSERT_TRUE(WaitForBodies(test::kLowCreateInventoryItem, made + 1));
        test::SimCreateInventoryItem create;
        ASSERT_TRUE(
            test::ReadCreateInventoryItem(Bodies(test::kLowCreateInventoryItem)[made], create));
        EXPECT_EQ(create.folderId, c.folder);
        EXPECT_EQ(create.assetType, 7);
        EXPECT_EQ(create.inventoryType, 7);
        EXPECT_EQ(create.name, "New Note");
        EXPECT_EQ(create.description, "New note");

        // The simulator confirms the new item; the viewer puts it into the object.
        test::SimInventoryItem created;
        // The confirmation repeats the transaction id that the viewer chose. That id is how the
        // viewer finds the object the notecard is meant for.
        created.itemId = kNoteItem;
        created.folderId = c.folder;
        created.ownerId = kAgent;
        created.ownerMask = 0x7fffffff;
        created.assetType = 7;
        created.inventoryType = 7;
        created.name = "New Note";
        Handle(test::kLowUpdateCreateInventoryItem,
               test::UpdateCreateInventoryItemBody(kAgent, true, create.transactionId, created));
        ASSERT_TRUE(WaitForBodies(test::kLowUpdateTaskInventory, made + 1));
        test::SimTaskItem update;
        ASSERT_TRUE(
            test::ReadUpdateTaskInventory(Bodies(test::kLowUpdateTaskInventory)[made], update));
        EXPECT_EQ(update.localId, kLocalId);
        EXPECT_EQ(update.item.itemId, kNoteItem);
        // Inside an object the item's parent is the object, so the inventory folder it was created
        // in is replaced here.
        EXPECT_EQ(update.item.folderId, kObject);
        EXPECT_EQ(update.item.name, "New Note");
        EXPECT_EQ(update.item.assetType, 7);
        ++made;
        ++listed;
        // The listing is requested once more after the notecard has been put in, which makes one
        // further request per round.
        ASSERT_TRUE(WaitForBodies(test::kLowRequestTaskInventory, listed));
    }
    // Each confirmation took its own entry off the list, so nothing is left waiting after two
    // rounds.
    EXPECT_TRUE(state.social.pendingObjectItems.empty());

    // A confirmation nobody asked for, and a refused one, put nothing into the object.
    ASSERT_TRUE(Click(*edit, "btn-new-notecard"));
    ASSERT_TRUE(WaitForBodies(test::kLowCreateInventoryItem, made + 1));
    test::SimCreateInventoryItem create;
    ASSERT_TRUE(test::ReadCreateInventoryItem(Bodies(test::kLowCreateInventoryItem)[made], create));
    test::SimInventoryItem created;
    created.itemId = kNoteItem;
    created.name = "New Note";
    // This confirmation succeeds but carries a transaction id the viewer did not send. It matches
    // nothing, so the real request goes on waiting.
    Handle(test::kLowUpdateCreateInventoryItem,
           test::UpdateCreateInventoryItemBody(kAgent, true, kStranger, created));
    EXPECT_EQ(state.social.pendingObjectItems.size(), 1u);
    // The right id with a refusal removes the entry without putting anything into the object;
    // otherwise refused requests would pile up.
    Handle(test::kLowUpdateCreateInventoryItem,
           test::UpdateCreateInventoryItemBody(kAgent, false, create.transactionId, created));
    EXPECT_TRUE(state.social.pendingObjectItems.empty());
    // Gives a wrongly sent update time to arrive, so that the unchanged count means something.
    Settle(150);
    EXPECT_EQ(Bodies(test::kLowUpdateTaskInventory).size(), made);
}

// Unanswered notecard creations are bounded: past the bound the oldest is forgotten.
TEST_F(ObjectContents, TheOldestUnansweredNotecardIsForgottenPastTheBound) {
    edit->OpenForObject(kLocalId, kObject);
    // One more than the bound, so exactly one entry has to give way.
    const size_t count = kMaxPendingObjectItems + 1;
    for (size_t i = 0; i < count; ++i) CreateNotecard(state, kObject);
    EXPECT_EQ(state.social.pendingObjectItems.size(), kMaxPendingObjectItems);
    // The forgotten request was still sent to the simulator. What the viewer drops is its memory
    // of the object, not the creation itself.
    ASSERT_TRUE(WaitForBodies(test::kLowCreateInventoryItem, count));
    const auto creates = Bodies(test::kLowCreateInventoryItem);
    // The ids are kept in the order of sending, so the front one belongs to the oldest request.
    std::vector<Uuid> transactions;
    for (const auto& body : creates) {
        test::SimCreateInventoryItem create;
        ASSERT_TRUE(test::ReadCreateInventoryItem(body, create));
        transactions.push_back(create.transactionId);
    }
    test::SimInventoryItem created;
    created.itemId = kNoteItem;
    created.name = "New Note";
    // The first confirmation is for the forgotten request and has no effect. The second is for the
    // oldest one still remembered and leads to the single update expected below.
    Handle(test::kLowUpdateCreateInventoryItem,
           test::UpdateCreateInventoryItemBody(kAgent, true, transactions.front(), created));
    Handle(test::kLowUpdateCreateInventoryItem,
           test::UpdateCreateInventoryItemBody(kAgent, true, transactions[1], created));
    ASSERT_TRUE(WaitForBodies(test::kLowUpdateTaskInventory, 1));
    Settle(150);
    EXPECT_EQ(Bodies(test::kLowUpdateTaskInventory).size(), 1u);
    // The list was full, and only the second confirmation took an entry off it.
    EXPECT_EQ(state.social.pendingObjectItems.size(), kMaxPendingObjectItems - 1);
}

TEST_F(ObjectContents, ClosingTheEditWindowDeselectsOnce) {
    // All three ids point at the object, as they can when it was picked from the pie menu and is
    // being edited. Closing has to clear them together.
    state.selection.editLocalId = kLocalId;
    state.selection.selectedLocalId = kLocalId;
    state.selection.pieTargetLocalId = kLocalId;
    OnEditFloaterClosed(state);
    // By the second call nothing is selected any more, so no further message goes out.
    OnEditFloaterClosed(state);
    ASSERT_TRUE(WaitForBodies(test::kLowObjectDeselect, 1));
    Settle(150);
    EXPECT_EQ(Bodies(test::kLowObjectDeselect).size(), 1u);
    EXPECT_EQ(state.selection.editLocalId, 0u);
    EXPECT_EQ(state.selection.selectedLocalId, 0u);
    EXPECT_EQ(state.selection.pieTargetLocalId, 0u);
}

// Inventory scripts: the source comes from the ViewerAsset capability and the save goes through
// UpdateScriptAgent; both results reach the editor through the main loop's drain.
TEST_F(ObjectContents, InventoryScriptsLoadAndSaveThroughTheCapabilities) {
    const std::string source = "default { state_entry() { llSay(0, \"hi\"); } }";
    server.Reply("/cap/asset/", MakeReply(200, source, "application/octet-stream"));
    // Saving takes two steps: the capability is asked first and answers with an upload address,
    // and the source is then posted there.
    server.Reply("/cap/agent",
                 MakeReply(200,
                           "<llsd><map><key>state</key><string>upload</string><key>uploader</key>"
                           "<string>" +
                               server.Url("/up/1") + "</string></map></llsd>",
                           "application/llsd+xml"));
    // The upload itself succeeds while the compiler reports one error. The editor has to show that
    // error although the save went through.
    server.Reply("/up/1",
                 MakeReply(200,
                           "<llsd><map><key>compiled</key><boolean>0</boolean><key>errors</key>"
                           "<array><string>(1, 2) : ERROR : Syntax error</string></array></map>"
                           "</llsd>",
                           "application/llsd+xml"));
    // The address ends without a slash. The viewer adds the slash and the query itself, as the
    // recorded target further down shows.
    state.viewerAssetUrl = server.Url("/cap/asset");
    state.updateScriptAgentUrl = server.Url("/cap/agent");

    inv::InventoryItem note;
    note.itemId = kNoteItem;
    note.assetId = kScriptAsset;
    note.assetType = 7;
    // A notecard is not a script, so nothing may open. The check after the next item, that the
    // editor is hidden, covers this call too.
    OpenScriptEditor(state, note);
    inv::InventoryItem empty;
    empty.itemId = kScriptItem;
    empty.assetType = 10;
    empty.name = "Blank";
    ::testing::internal::CaptureStdout();
    OpenScriptEditor(state, empty);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[ScriptEditor] item has no asset id: Blank\n");
    EXPECT_FALSE(editor->IsVisible());

    // Differs from the rejected item in having an asset id, which is what makes it possible to
    // load.
    inv::InventoryItem item = empty;
    item.assetId = kScriptAsset;
    item.name = "Greeter";
    ::testing::internal::CaptureStdout();
    OpenScriptEditor(state, item);
    EXPECT_TRUE(editor->IsVisible());
    // The outcome is stored and asserted later. A failing ASSERT leaves the test at once, and the
    // output capture has to be closed before that.
    const bool loaded = LoopUntil([&] { return !editor->IsLoading(); });
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(
        Contains(out, "[ScriptEditor] loaded " + std::to_string(source.size()) + " bytes\n"))
        << out;
    EXPECT_EQ(EditorText(), source);
    const auto fetches = server.RequestsTo("/cap/asset/");
    ASSERT_EQ(fetches.size(), 1u);
    // The item's own id is not part of the fetch: the capability finds the source by asset id
    // alone.
    EXPECT_EQ(fetches[0].target, "/cap/asset/?lsltext_id=" + kScriptAsset.ToString());

    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(Click(*editor, "btn-script-save"));
    // The state changes as soon as the button is clicked. The result comes later and takes effect
    // only when the loop drains it.
    EXPECT_TRUE(editor->IsSaving());
    const bool saved = LoopUntil([&] { return !editor->IsSaving(); });
    out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(Contains(out, "[ScriptEditor] saved, compiled=0 errors=1\n")) << out;
    EXPECT_TRUE(Contains(EditorStatus(), "Syntax error")) << EditorStatus();
    ASSERT_EQ(server.RequestsTo("/up/1").size(), 1u);
    // The uploaded body is the source byte for byte, with the quotes not escaped or changed.
    EXPECT_EQ(server.RequestsTo("/up/1")[0].body, source);

    // A source the capability does not have: the failure reaches the editor.
    server.Reply("/cap/asset/", MakeReply(404, "missing"));
    // Another item with the same asset id, so the editor is opened for a different script while
    // the fetch goes to the address that now answers 404.
    item.itemId = kNoteItem;
    ::testing::internal::CaptureStdout();
    OpenScriptEditor(state, item);
    const bool failed = LoopUntil([&] { return !editor->IsLoading(); });
    out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(failed);
    EXPECT_TRUE(Contains(out, "[ScriptEditor] fetch failed: ")) << out;
    // The editor has to leave its loading state and show the reason; a message in the log alone
    // would not reach the user.
    EXPECT_TRUE(Contains(EditorStatus(), "Could not load this script: ")) << EditorStatus();
}

// A script inside an object is saved through UpdateScriptTask with the running state the
// simulator reported last for it (running until a report arrives).
TEST_F(ObjectContents, ATaskScriptSavesWithItsReportedRunningState) {
    // The same two steps as for an inventory script, but through the capability for scripts inside
    // objects.
    server.Reply("/cap/task",
                 MakeReply(200,
                           "<llsd><map><key>state</key><string>upload</string><key>uploader</key>"
                           "<string>" +
                               server.Url("/up/2") + "</string></map></llsd>",
                           "application/llsd+xml"));
    server.Reply("/up/2", MakeReply(200,
                                    "<llsd><map><key>compiled</key><boolean>1</boolean></map>"
                                    "</llsd>",
                                    "application/llsd+xml"));
    state.updateScriptTaskUrl = server.Url("/cap/task");
    transfer->SetAsset(kScriptAsset, std::string("default {}"));
    edit->OpenForObject(kLocalId, kObject);
    inv::InventoryItem item;
    item.itemId = kScriptItem;
    item.assetId = kScriptAsset;
    item.ownerId = kAgent;
    item.ownerMask = kModify | kCopy;
    item.assetType = 10;

    struct Case {
        const char* what;
        bool report;  // the simulator reports a stopped script before the save
        const char* running;
    };
    // The first case saves before the simulator has reported anything and sends 1, running. The
    // second gets a report of a stopped script and sends 0, so that saving does not start it
    // again.
    const Case cases[] = {{"no report yet", false, "<key>is_script_running</key><boolean>1"},
                          {"reported stopped", true, "<key>is_script_running</key><boolean>0"}};
    size_t saves = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenTaskScript(state, item, kObject);
        ASSERT_TRUE(PumpUntil([&] { return !editor->IsLoading(); }));
        if (c.report) {
            // The report names the object and the item and ends in a zero byte for stopped. It
            // comes after the source has loaded and before the save, so the editor already shows
            // the script it is about.
            Handle(test::kLowScriptRunningReply,
                   test::ByteBuilder().Id(kObject).Id(kScriptItem).U8(0));
            EXPECT_FALSE(editor->IsRunning());
        }
        ASSERT_TRUE(Click(*editor, "btn-script-save"));
        // The save result arrives through the queue, so this wait uses LoopUntil, while the
        // loading above came over Transfer and did not need it.
        ASSERT_TRUE(LoopUntil([&] { return !editor->IsSaving(); }));
        ++saves;
        // The server keeps the posts of both rounds, so the total must match and the last one
        // belongs to this round.
        const auto posts = server.RequestsTo("/cap/task");
        ASSERT_EQ(posts.size(), saves);
        EXPECT_TRUE(Contains(posts.back().body, c.running)) << posts.back().body;
        // The save also has to name the object, since the item id alone does not say which object
        // holds the script.
        EXPECT_TRUE(Contains(posts.back().body, kObject.ToString())) << posts.back().body;
        // The expected text comes from the editor's own formatter with a default result, so the
        // test does not depend on the wording.
        EXPECT_EQ(EditorStatus(), ui::ScriptEditorFloater::SaveResultText({}));
    }
}

}  // namespace
}  // namespace kt::session::testing
