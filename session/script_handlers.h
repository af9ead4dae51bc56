#pragma once

// Scripts and object contents: script dialogs and permission questions brought to the user and
// answered, scripts opened, fetched and saved through the script editor, and the contents of the
// object in the edit window listed, opened and added to. Handlers run on the main thread; the
// syntax load, source fetches and uploads run in the session's task runner and leave their
// results for DrainScriptResults.

#include <string>

#include "core/uuid.h"
#include "msg/social_messages.h"
#include "msg/inventory_records.h"

namespace kt::session {

struct SessionState;

// The text a script may get back from a text box, in bytes (the reply's field holds 255 with its
// terminating NUL).
inline constexpr size_t kMaxTextBoxReplyBytes = 254;
// Permission questions that wait behind the one on screen.
inline constexpr size_t kMaxQueuedScriptQuestions = 8;
// Notecards created in objects whose confirmation has not come yet.
inline constexpr size_t kMaxPendingObjectItems = 64;

void OnScriptDialog(SessionState& state, const msg::ScriptDialogMsg& message);
void OnScriptQuestion(SessionState& state, const msg::ScriptQuestionMsg& message);

// Loads the region's LSL syntax once, in the task runner.
void StartScriptSyntaxTask(SessionState& state, const std::string& simulatorFeaturesUrl,
                           const std::string& lslSyntaxUrl, const std::string& cacheFolder);
void OpenScriptEditor(SessionState& state, const inv::InventoryItem& item);
void SaveScript(SessionState& state, const Uuid& item, const std::string& text, bool mono,
                const Uuid& object);
// The main loop's script step: hands fetched sources and upload results to the editor.
void DrainScriptResults(SessionState& state);
void OnScriptRunningReply(SessionState& state, const msg::ScriptRunningReplyMsg& message);

void RequestEditedObjectContents(SessionState& state);
void OnReplyTaskInventory(SessionState& state, const msg::ReplyTaskInventoryMsg& message);
void OnTaskInventoryDownloaded(SessionState& state, const Uuid& object, bool ok,
                               const std::vector<uint8_t>& bytes);
void OpenTaskScript(SessionState& state, const inv::InventoryItem& item, const Uuid& object);
void OnTaskScriptSourceLoaded(SessionState& state, const Uuid& item, bool ok,
                              const std::vector<uint8_t>& bytes);
void CreateScriptInObject(SessionState& state, const Uuid& object);
void CreateNotecard(SessionState& state, const Uuid& object);
void OnUpdateCreateInventoryItem(SessionState& state,
                                 const msg::UpdateCreateInventoryItemMsg& message);
void OnEditFloaterClosed(SessionState& state);

}  // namespace kt::session
