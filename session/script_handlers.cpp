/*
 * Carries script dialogs, permission questions, script sources and object inventories between the
 * simulator, background tasks and the windows in state.social. Web fetches and uploads run as
 * tasks that leave their results under a mutex in the shared ScriptTaskResults, from where
 * DrainScriptResults moves sources and saves to the editor. Listings and sources of scripts inside
 * objects come back through circuit callbacks instead and do not pass through those lists. Adding
 * a notecard to an object takes two steps, creation and then the simulator's reply, joined by the
 * transaction id in pendingObjectItems.
 */
#include "session/script_handlers.h"

#include <iostream>

#include "core/log_text.h"
#include "core/utf8_text.h"
#include "services/lsl_syntax.h"
#include "services/script_text.h"
#include "services/script_upload.h"
#include "services/task_inventory.h"
#include "session/session_state.h"
#include "ui/edit_floater.h"
#include "ui/script_dialog_floater.h"
#include "ui/script_editor_floater.h"
#include "ui/script_permission_floater.h"

namespace kt::session {

namespace {

// A dialog whose first button carries exactly this label asks for typed text instead of a choice
// of buttons.
constexpr const char* kTextBoxLabel = "!!llTextBox!!";
constexpr int8_t kAssetScript = 4;
constexpr int8_t kAssetLslText = 10;
constexpr int8_t kAssetNotecard = 7;
// Bits of an item's permission mask: 0xc000 holds both, while 0x8000 alone allows copying but not
// modifying.
constexpr uint32_t kPermModify = 0x4000;
constexpr uint32_t kPermCopy = 0x8000;
constexpr uint8_t kAdminGodLevel = 200;

// Puts the low four bits in front each round, so the digits end up most significant first and
// unpadded: 0x1a4 grows as 4, a4, 1a4. The test comes after the first round so that 0 gives "0"
// and not an empty string.
std::string Hex(uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[value & 0xf]);
        value >>= 4;
    } while (value != 0);
    return out;
}

// Puts one question on screen and, once it is answered, shows the next by calling itself from the
// callback, so the queue empties one question at a time. questionShown stays true until the
// answer, and OnScriptQuestion reads it to choose between showing and queueing.
void ShowScriptQuestion(SessionState& state, const msg::ScriptQuestionMsg& question) {
    SocialState& social = state.social;
    social.questionShown = true;
    // The flag is shared so that copies of the callback see the same value; a second answer would
    // otherwise be sent and would also take another question off the queue.
    auto answered = std::make_shared<bool>(false);
    social.scriptPermission->Show(
        question.objectName, question.objectOwner, question.questions,
        [&state, question, answered](bool granted) {
            if (*answered) return;
            *answered = true;
            // A refusal is sent as well, as a permission mask of 0.
            state.rootCircuit.SendScriptAnswerYes(question.taskId, question.itemId,
                                                  granted ? question.questions : 0);
            SocialState& s = state.social;
            s.questionShown = false;
            if (!s.queuedQuestions.empty()) {
                // front() refers into the queue, so the question is copied before pop_front
                // destroys it.
                const msg::ScriptQuestionMsg next = s.queuedQuestions.front();
                s.queuedQuestions.pop_front();
                ShowScriptQuestion(state, next);
            }
        });
}

}  // namespace

void OnScriptDialog(SessionState& state, const msg::ScriptDialogMsg& message) {
    std::cout << "[ScriptDialog] Received dialog from object "
              << SanitizeLogText(message.objectName) << " (" << message.objectId.ToString()
              << ") channel=" << message.chatChannel << " msg='" << SanitizeLogText(message.message)
              << "' buttons=" << message.buttons.size() << "\n";
    SocialState& social = state.social;
    // The window is built on the first dialog and kept; later dialogs reuse it through Show.
    if (!social.scriptDialog) {
        social.scriptDialog = std::make_unique<ui::ScriptDialogFloater>();
        social.scriptDialog->Load(state.uiContext);
    }
    const bool textBox = !message.buttons.empty() && message.buttons.front() == kTextBoxLabel;
    auto answered = std::make_shared<bool>(false);
    msg::Circuit& circuit = state.rootCircuit;
    // The user answers after this handler has returned, so the callback holds its own copy of the
    // message. The circuit is held by reference and must outlive the callback.
    social.scriptDialog->Show(message, [&circuit, dialog = message, textBox, answered](
                                           int index, const std::string& text) {
        // One answer per dialog, whatever the window lets through.
        if (*answered) return;
        *answered = true;
        if (textBox) {
            // The limit counts bytes, not letters: a text of two-byte characters keeps at most 127
            // of them.
            circuit.SendScriptDialogReply(dialog.objectId, dialog.chatChannel, index,
                                          std::string(TruncateUtf8(text, kMaxTextBoxReplyBytes)),
                                          true);
        } else {
            circuit.SendScriptDialogReply(dialog.objectId, dialog.chatChannel, index, text);
        }
    });
}

void OnScriptQuestion(SessionState& state, const msg::ScriptQuestionMsg& message) {
    std::cout << "[ScriptPermission] Request from object " << SanitizeLogText(message.objectName)
              << " (" << message.taskId.ToString()
              << ") owner=" << SanitizeLogText(message.objectOwner) << " questions=0x"
              << Hex(static_cast<uint32_t>(message.questions)) << "\n";
    SocialState& social = state.social;
    if (!social.scriptPermission) {
        social.scriptPermission = std::make_unique<ui::ScriptPermissionFloater>();
        social.scriptPermission->Load(state.uiContext);
    }
    if (!social.questionShown) {
        ShowScriptQuestion(state, message);
        return;
    }
    // The question on screen keeps its place; one waiting from the same script is replaced.
    for (msg::ScriptQuestionMsg& queued : social.queuedQuestions) {
        // Task and item are compared together because one object can hold several scripts.
        // Assigning in place keeps the position in the queue, and this search comes before the
        // size check so that a repeated request is still taken when the queue is full.
        if (queued.taskId == message.taskId && queued.itemId == message.itemId) {
            queued = message;
            return;
        }
    }
    // With eight questions waiting, a new one is dropped and no answer is sent for it.
    if (social.queuedQuestions.size() >= kMaxQueuedScriptQuestions) {
        std::cout << "[ScriptPermission] Too many pending requests; ignored request from object "
                  << SanitizeLogText(message.objectName) << " (" << message.taskId.ToString()
                  << ")\n";
        return;
    }
    social.queuedQuestions.push_back(message);
}

void StartScriptSyntaxTask(SessionState& state, const std::string& simulatorFeaturesUrl,
                           const std::string& lslSyntaxUrl, const std::string& cacheFolder) {
    // The task shares ownership of the results and does not reach through state, which belongs to
    // the main thread.
    std::shared_ptr<ScriptTaskResults> results = state.social.scriptResults;
    state.tasks.Post(
        [results, simulatorFeaturesUrl, lslSyntaxUrl, cacheFolder](const TaskContext& context) {
            std::string error;
            // The id is needed before the syntax itself can be loaded. If either step fails,
            // sharedScriptSyntax keeps what it held.
            const Uuid id = FetchLslSyntaxId(simulatorFeaturesUrl, error);
            if (context.Cancelled()) return;
            if (id.IsNull()) {
                std::cout << "[ScriptSyntax] unavailable: " << error << "\n";
                return;
            }
            ScriptSyntax syntax = LoadScriptSyntax(lslSyntaxUrl, id, cacheFolder);
            if (!syntax.ok) {
                std::cout << "[ScriptSyntax] load failed: " << syntax.error << "\n";
                return;
            }
            // The lock is taken after the slow loading, so OpenScriptEditor never waits for the
            // network when it reads the syntax.
            std::lock_guard<std::mutex> lock(results->scriptSyntaxMutex);
            results->sharedScriptSyntax = std::move(syntax);
        });
}

// Opens a script from the agent's inventory: the editor gets a null object id, and the source
// follows later through DrainScriptResults, matched by item id.
void OpenScriptEditor(SessionState& state, const inv::InventoryItem& item) {
    if (item.assetType != kAssetLslText) return;
    if (item.assetId.IsNull()) {
        std::cout << "[ScriptEditor] item has no asset id: " << SanitizeLogText(item.name) << "\n";
        return;
    }
    std::shared_ptr<ScriptTaskResults> results = state.social.scriptResults;
    if (ui::ScriptEditorFloater* editor = state.social.scriptEditor) {
        {
            // The syntax task may be storing its result at this moment. If it has not finished
            // yet, the editor gets the syntax as it stands.
            std::lock_guard<std::mutex> lock(results->scriptSyntaxMutex);
            editor->SetSyntax(results->sharedScriptSyntax);
        }
        editor->Open(item.itemId, item.name, Uuid{}, false);
    }
    state.tasks.Post([results, url = state.viewerAssetUrl, itemId = item.itemId,
                      assetId = item.assetId](const TaskContext&) {
        ScriptTextResult fetched = FetchScriptText(url, assetId);
        // DrainScriptResults tells success from failure by the error string alone, so a script
        // that was fetched but is empty still counts as loaded.
        ScriptSourceResult result{itemId, fetched.ok ? std::move(fetched.text) : std::string(),
                                  fetched.ok ? std::string() : fetched.error};
        std::lock_guard<std::mutex> lock(results->scriptSourceMutex);
        results->scriptSourceResults.push_back(std::move(result));
    });
}

// A null object means the script lies in the agent's inventory; otherwise it is uploaded into that
// object, together with its running state. Both ways end in store, which queues the outcome for
// DrainScriptResults.
void SaveScript(SessionState& state, const Uuid& item, const std::string& text, bool mono,
                const Uuid& object) {
    std::shared_ptr<ScriptTaskResults> results = state.social.scriptResults;
    ui::ScriptEditorFloater* editor = state.social.scriptEditor;
    // Called on the task's thread, so it captures the shared results and neither state nor the
    // editor.
    auto store = [results](const Uuid& itemId, ScriptUploadResult upload) {
        ScriptSaveResult result{itemId, upload.ok, upload.compiled, std::move(upload.errors),
                                std::move(upload.error)};
        std::lock_guard<std::mutex> lock(results->scriptSaveMutex);
        results->scriptSaveResults.push_back(std::move(result));
    };
    if (editor) editor->OnSaving(item);
    if (object.IsNull()) {
        state.tasks.Post(
            [store, url = state.updateScriptAgentUrl, item, text, mono](const TaskContext&) {
                store(item, UploadAgentScript(url, item, text, mono));
            });
        return;
    }
    // Read before posting because the task must not touch the editor. Without an editor the script
    // is uploaded as running.
    const bool running = editor ? editor->IsRunning() : true;
    state.tasks.Post([store, url = state.updateScriptTaskUrl, object, item, running, text,
                      mono](const TaskContext&) {
        store(item, UploadTaskScript(url, object, item, running, text, mono));
    });
}

void DrainScriptResults(SessionState& state) {
    ScriptTaskResults& results = *state.social.scriptResults;
    std::vector<ScriptSourceResult> sources;
    {
        // Swapping with an empty vector keeps the lock short, and the editor is called after its
        // release, so a task with a new result is not held up by the window.
        std::lock_guard<std::mutex> lock(results.scriptSourceMutex);
        sources.swap(results.scriptSourceResults);
    }
    ui::ScriptEditorFloater* editor = state.social.scriptEditor;
    if (editor) {
        for (const ScriptSourceResult& r : sources) {
            if (!r.error.empty()) {
                std::cout << "[ScriptEditor] fetch failed: " << r.error << "\n";
                editor->OnScriptLoadFailed(r.itemId, r.error);
            } else {
                std::cout << "[ScriptEditor] loaded " << r.text.size() << " bytes\n";
                editor->OnScriptLoaded(r.itemId, r.text);
            }
        }
    }
    std::vector<ScriptSaveResult> saves;
    {
        std::lock_guard<std::mutex> lock(results.scriptSaveMutex);
        saves.swap(results.scriptSaveResults);
    }
    // Both lists have been emptied by now, so results that find no editor are dropped and do not
    // pile up.
    if (!editor) return;
    for (const ScriptSaveResult& r : saves) {
        // Saving and compiling are separate outcomes: a saved script can have compiled=0. The
        // editor is given the success flag and the error list, while the compiled flag goes to the
        // log.
        if (r.success)
            std::cout << "[ScriptEditor] saved, compiled=" << (r.compiled ? 1 : 0)
                      << " errors=" << r.errors.size() << "\n";
        else
            std::cout << "[ScriptEditor] save failed: " << r.error << "\n";
        editor->OnSaveResult(r.itemId, r.success, r.errors, r.error);
    }
}

void OnScriptRunningReply(SessionState& state, const msg::ScriptRunningReplyMsg& message) {
    if (state.social.scriptEditor)
        state.social.scriptEditor->SetRunning(message.itemId, message.running);
}

// Starts the listing chain: the reply brings a file name to OnReplyTaskInventory, the file is
// downloaded, and OnTaskInventoryDownloaded parses it into the window.
void RequestEditedObjectContents(SessionState& state) {
    if (state.social.edit)
        state.rootCircuit.SendRequestTaskInventory(state.social.edit->GetLocalId());
}

void OnReplyTaskInventory(SessionState& state, const msg::ReplyTaskInventoryMsg& message) {
    ui::EditFloater* edit = state.social.edit;
    // No file name means there is nothing to download, so the window gets a message in place of a
    // listing.
    if (message.filename.empty()) {
        if (edit) edit->SetContentsError(message.taskId, "This object's inventory is empty.");
        return;
    }
    // Only the listing of the object on screen is fetched; the simulator's file name goes back
    // to it as it came and never names anything on this machine.
    if (!edit || edit->GetLocalId() == 0 || edit->GetObjectId() != message.taskId) return;
    // The callback runs after the message is gone, so it takes a copy of the id.
    // OnTaskInventoryDownloaded looks the window up again, since it may have closed meanwhile.
    const Uuid task = message.taskId;
    state.rootCircuit.RequestXfer(message.filename,
                                  [&state, task](bool ok, std::vector<uint8_t> bytes) {
                                      OnTaskInventoryDownloaded(state, task, ok, bytes);
                                  });
}

void OnTaskInventoryDownloaded(SessionState& state, const Uuid& object, bool ok,
                               const std::vector<uint8_t>& bytes) {
    ui::EditFloater* edit = state.social.edit;
    if (!edit) return;
    if (!ok) {
        edit->SetContentsError(object, "Failed to fetch this object's inventory listing.");
        return;
    }
    const std::string text(bytes.begin(), bytes.end());
    edit->SetContents(object, inv::ParseTaskInventory(text));
}

void OpenTaskScript(SessionState& state, const inv::InventoryItem& item, const Uuid& object) {
    if ((item.assetType != kAssetLslText && item.assetType != kAssetScript) || item.itemId.IsNull())
        return;
    // The owner's mask applies when the agent owns the item, the everyone mask otherwise. A mask
    // of 0x8000 gives canCopy without canModify, which is refused below god level 200.
    const uint32_t mask =
        item.ownerId == state.loginResponse.agentId ? item.ownerMask : item.everyoneMask;
    const bool canModify = (mask & kPermModify) != 0;
    const bool canCopy = (mask & kPermCopy) != 0;
    ui::ScriptEditorFloater* editor = state.social.scriptEditor;
    // Both permissions are required, unless the god level is at least 200; that exception is how
    // the later Open call can meet a false canModify. On refusal the editor shows the item without
    // any request being sent.
    if ((!canModify || !canCopy) && state.godLevel < kAdminGodLevel) {
        if (editor) {
            editor->Open(item.itemId, item.name, object, false);
            editor->OnNoPermission(item.itemId);
        }
        return;
    }
    if (editor) editor->Open(item.itemId, item.name, object, !canModify);
    // The running state and the source arrive independently, through OnScriptRunningReply and the
    // transfer callback, so the editor is opened on the item before either is requested.
    state.rootCircuit.SendGetScriptRunning(object, item.itemId);
    const Uuid itemId = item.itemId;
    state.rootCircuit.RequestTransfer(item.ownerId, object, item.itemId, item.assetId,
                                      item.assetType,
                                      [&state, itemId](bool ok, std::vector<uint8_t> bytes) {
                                          OnTaskScriptSourceLoaded(state, itemId, ok, bytes);
                                      });
}

void OnTaskScriptSourceLoaded(SessionState& state, const Uuid& item, bool ok,
                              const std::vector<uint8_t>& bytes) {
    ui::ScriptEditorFloater* editor = state.social.scriptEditor;
    if (!editor) return;
    if (ok)
        editor->OnScriptLoaded(item, std::string(bytes.begin(), bytes.end()));
    else
        editor->OnScriptLoadFailed(item,
                                   "Failed to fetch this script's source (no permission, or "
                                   "the object doesn't allow it).");
}

void CreateScriptInObject(SessionState& state, const Uuid& object) {
    ui::EditFloater* edit = state.social.edit;
    if (!edit || edit->GetLocalId() == 0) return;
    state.rootCircuit.SendRezScript(edit->GetLocalId(), object, "New Script");
    // The listing is requested after the creation so that the window can pick up the new script.
    state.rootCircuit.SendRequestTaskInventory(edit->GetLocalId());
}

// Creates the notecard in the agent's own inventory first; OnUpdateCreateInventoryItem puts it
// into the object once the simulator confirms it.
void CreateNotecard(SessionState& state, const Uuid& object) {
    ui::EditFloater* edit = state.social.edit;
    if (!edit || edit->GetLocalId() == 0) return;
    // The inventory root is the fallback when no folder has notecards as its default type;
    // otherwise the first such folder is used.
    Uuid folder = state.loginResponse.inventoryRoot;
    for (const inv::InventoryFolder& f : state.loginResponse.inventorySkeleton) {
        if (f.typeDefault == kAssetNotecard) {
            folder = f.folderId;
            break;
        }
    }
    const Uuid transaction = state.rootCircuit.SendCreateInventoryItem(
        folder, kAssetNotecard, kAssetNotecard, "New Note", "New note");
    // Without a transaction id no reply could be matched, so nothing is remembered.
    if (transaction.IsNull()) return;
    SocialState& social = state.social;
    auto& pending = social.pendingObjectItems;
    // Unanswered creations would pile up; past the bound the oldest one is forgotten.
    if (pending.size() >= kMaxPendingObjectItems) {
        // Entries are keyed by transaction id, which says nothing about age, so the smallest order
        // is searched for: of 5, 3 and 9, the entry with 3 goes.
        auto oldest = pending.begin();
        for (auto it = pending.begin(); it != pending.end(); ++it)
            if (it->second.order < oldest->second.order) oldest = it;
        pending.erase(oldest);
    }
    // The target is stored now because the edit window may show another object, or none, when the
    // reply comes.
    pending[transaction] = {edit->GetLocalId(), object, social.pendingObjectOrder++};
}

void OnUpdateCreateInventoryItem(SessionState& state,
                                 const msg::UpdateCreateInventoryItemMsg& message) {
    auto& pending = state.social.pendingObjectItems;
    auto it = pending.find(message.transactionId);
    if (it == pending.end()) return;
    // Copied before the erase destroys it. Erasing ahead of the approval check means a refused
    // creation leaves the table too.
    const PendingObjectItem entry = it->second;
    pending.erase(it);
    if (!message.simApproved || message.item.itemId.IsNull()) return;
    inv::InventoryItem item = message.item;
    item.parentId = entry.objectId;
    state.rootCircuit.SendUpdateTaskInventory(entry.localId, item);
    state.rootCircuit.SendRequestTaskInventory(entry.localId);
}

void OnEditFloaterClosed(SessionState& state) {
    SelectionState& selection = state.selection;
    selection.editLocalId = 0;
    // The deselect message needs the old id, so it is sent before the field is cleared; 0 means
    // nothing is selected and nothing is sent.
    if (selection.selectedLocalId != 0) {
        state.rootCircuit.SendObjectDeselect(selection.selectedLocalId);
        selection.selectedLocalId = 0;
    }
    selection.pieTargetLocalId = 0;
}

}  // namespace kt::session
