#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "services/lsl_syntax.h"
#include "ui/floater.h"

namespace kt::ui {

// The script editor: one script item in a text area with a coloured copy of the text laid under
// it, a status line, a Mono checkbox and Save. It fetches and uploads nothing: the owner opens an
// item, reports its source and the outcome of each save, and receives save requests through
// `onSave`. Reports name their item and are ignored unless that item is open and the editor waits
// for that kind of report, so late results never overwrite what the user sees or types.
//
// No typed text is lost: opening another item over unsaved changes keeps them as a draft (the 16
// most recent, in memory), a save that fails keeps the text it sent, and a drafted item shows its
// draft again when its source next loads. Main thread only.
class ScriptEditorFloater : public Floater {
public:
    using SaveCallback = std::function<void(const Uuid& itemId, const std::string& text, bool mono,
                                            const Uuid& objectId)>;

    ScriptEditorFloater();
    ~ScriptEditorFloater() override;

    // Opens an item (objectId null for the user's own inventory) and waits for its source.
    void Open(const Uuid& itemId, const std::string& itemName, const Uuid& objectId, bool readOnly);
    void SetSyntax(const ScriptSyntax& syntax);

    void OnScriptLoaded(const Uuid& itemId, const std::string& source);
    void OnScriptLoadFailed(const Uuid& itemId, const std::string& reason);
    void OnNoPermission(const Uuid& itemId);
    void OnSaving(const Uuid& itemId);
    void OnSaveResult(const Uuid& itemId, bool success, const std::vector<std::string>& errors,
                      const std::string& reason);
    void SetRunning(const Uuid& itemId, bool running);

    void ProcessEvent(Rml::Event& event) override;
    void OnLoaded() override;

    // The status text after a save the grid accepted, with or without compile errors.
    static std::string SaveResultText(const std::vector<std::string>& errors);

    SaveCallback onSave;

    const Uuid& GetItemId() const { return itemId; }
    bool IsReadOnly() const { return readOnly; }
    bool IsSaving() const { return saving; }
    bool IsLoading() const { return loading; }
    bool IsRunning() const { return running; }
    // The draft kept for an item, or null.
    const std::string* DraftFor(const Uuid& item) const;
    static constexpr size_t kMaxDrafts = 16;

private:
    struct Draft {
        Uuid itemId;
        std::string text;
    };

    bool IsOpen(const Uuid& item) const { return !itemId.IsNull() && itemId == item; }
    void SetText(const std::string& text, bool readOnlyText);
    std::string GetText() const;
    void SetStatus(const std::string& text, const std::string& state);
    void SetSaveDisabled(bool disabled);
    void RefreshHighlight();
    void SyncHighlightScroll();
    void ClickSave();
    // Keeps the open item's text when it holds changes that are not on the grid.
    void KeepUnsavedText();
    static void PutText(std::vector<Draft>& list, const Uuid& item, const std::string& text);
    static void DropText(std::vector<Draft>& list, const Uuid& item);

    Uuid itemId;
    std::string itemName;
    Uuid objectId;
    bool readOnly = false;
    bool saving = false;
    bool running = true;
    ScriptSyntax syntax;
    // Waiting for the source of the open item.
    bool loading = false;
    // The open item's text as the grid has it: the source last loaded or the text last saved.
    std::string baseline;
    // Unsaved texts by item, most recent last.
    std::vector<Draft> drafts;
    // Texts handed to `onSave` whose result has not come back, most recent last.
    std::vector<Draft> sentTexts;
    // What "script-highlight" shows: the coloured copy of `text`, whose line elements begin at
    // `lineStarts`; cleared when the syntax changes.
    struct HighlightView {
        Rml::ObserverPtr<Rml::Element> element;
        std::string text;
        std::vector<size_t> lineStarts;
        bool valid = false;
    };
    HighlightView highlightView;
};

}  // namespace kt::ui
