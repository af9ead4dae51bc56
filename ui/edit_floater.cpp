/*
 * Keeps the state of the object being edited and redraws the window from it. OpenForObject resets
 * that state; properties and contents then arrive separately through the Set methods, which store
 * them and call the matching render method. A non-zero localId marks an edit in progress, and
 * OnHide clears it, so later answers are dropped. Contents are asked for when the Contents tab is
 * first selected after an opening. Clicks are told apart by element id, and those inside an item
 * row are traced back to an index into contents.
 */
#include "ui/edit_floater.h"

#include "core/markup_text.h"

namespace kt::ui {

namespace {

// Besides being listed by PermissionWords, this bit chooses the status text in RenderProperties.
constexpr uint32_t kPermModify = 0x4000;
constexpr uint32_t kPermCopy = 0x8000;
constexpr uint32_t kPermTransfer = 0x2000;

constexpr const char* kEmDash = "&#8212;";
// RenderContents builds row ids from this prefix and OnContentItemClicked takes them apart again,
// so both must keep using it.
constexpr const char* kItemIdPrefix = "content-item-";

// An id missing from the document is skipped.
void SetClass(Rml::ElementDocument* doc, const char* id, const char* cls, bool on) {
    if (Rml::Element* e = doc->GetElementById(id)) e->SetClass(cls, on);
}

// A decimal index as the row ids carry it: leading blanks and a sign allowed, trailing characters
// ignored. False without a digit or when the number does not fit.
bool ParseIndex(const std::string& text, long long& value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\f' || text[i] == '\v'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        // Tested before multiplying: v is at most 1000000000 here, so the next value is at most
        // 10000000009 and long long cannot overflow.
        if (v > 1000000000LL) return false;
        v = v * 10 + (text[i] - '0');
    }
    if (digits == 0) return false;
    value = negative ? -v : v;
    return true;
}

}  // namespace

EditFloater::EditFloater() : Floater("edit-object", "UI/edit_object.rml") {}

EditFloater::~EditFloater() = default;

// The state is reset before anything is drawn. With contentsRequested false, SelectTab(0) blanks
// the contents list, so no rows of the previous object remain, and RenderProperties shows the
// waiting text until SetObjectProperties is called for this object.
void EditFloater::OpenForObject(uint32_t newLocalId, const Uuid& newObjectId) {
    localId = newLocalId;
    objectId = newObjectId;
    propertiesReceived = false;
    properties = msg::ObjectPropertiesMsg{};
    contentsRequested = false;
    contentsLoaded = false;
    contentsError.clear();
    contents.clear();
    SelectTab(0);
    RenderProperties();
    Show();
    BringToFront();
}

void EditFloater::SetObjectProperties(const msg::ObjectPropertiesMsg& msg) {
    // Drops answers for an object selected earlier. IsEdited also tests localId, because after a
    // hide objectId is a default Uuid that an equal id would otherwise match.
    if (!IsEdited(msg.objectId)) return;
    properties = msg;
    propertiesReceived = true;
    RenderProperties();
}

void EditFloater::SetContents(const Uuid& id, const std::vector<inv::InventoryItem>& items) {
    if (!IsEdited(id)) return;
    // Does not set contentsRequested: items that arrive before the Contents tab was opened are
    // stored, but stay undrawn until it is selected.
    contentsLoaded = true;
    contentsError.clear();
    contents = items;
    RenderContents();
}

void EditFloater::SetContentsError(const Uuid& id, const std::string& error) {
    if (!IsEdited(id)) return;
    // contentsRequested stays true, so returning to the tab shows this error again without a new
    // request; OpenForObject is what allows another one.
    contentsLoaded = false;
    contentsError = error;
    contents.clear();
    RenderContents();
}

void EditFloater::SetGizmoMode(int mode) {
    // Stored even without a document; OnLoaded passes the stored mode in again to set the button
    // highlights. OpenForObject leaves it alone, so the mode carries over to the next object.
    gizmoMode = mode;
    Rml::ElementDocument* doc = GetDocument();
    if (!doc) return;
    SetClass(doc, "btn-mode-move", "active", mode == 0);
    SetClass(doc, "btn-mode-rotate", "active", mode == 1);
}

void EditFloater::OnHide() {
    // The base hides the window both for its close button and for Hide: only the first hide of
    // an edited object reports the close.
    const bool wasEditing = localId != 0;
    // Cleared before onClosed runs, so a hide triggered from that callback finds no edited object
    // and does not report a second close.
    localId = 0;
    objectId = Uuid();
    propertiesReceived = false;
    if (wasEditing && onClosed) onClosed();
}

void EditFloater::OnLoaded() {
    Rml::ElementDocument* doc = GetDocument();
    // The list itself listens on behalf of its rows: they are replaced at each render, and their
    // clicks bubble up to it.
    for (const char* id :
         {"btn-mode-move", "btn-mode-rotate", "btn-tab-general", "btn-tab-contents",
          "btn-new-script", "btn-new-notecard", "edit-contents-list"})
        Listen(doc->GetElementById(id), "click");
    SetGizmoMode(gizmoMode);
}

void EditFloater::ProcessEvent(Rml::Event& event) {
    Floater::ProcessEvent(event);
    Rml::Element* target = event.GetTargetElement();
    if (event.GetType() != "click" || !target) return;
    const std::string& id = target->GetId();
    if (id == "btn-mode-move") {
        SetGizmoMode(0);
    } else if (id == "btn-mode-rotate") {
        SetGizmoMode(1);
    } else if (id == "btn-tab-general") {
        SelectTab(0);
    } else if (id == "btn-tab-contents") {
        SelectTab(1);
    } else if (id == "btn-new-script") {
        if (onNewScript) onNewScript(objectId);
    } else if (id == "btn-new-notecard") {
        if (onNewNotecard) onNewNotecard(objectId);
    } else {
        // A click on a row usually lands on its icon or name span, which has no id, so the row has
        // to be searched for from the target upwards.
        OnContentItemClicked(target);
    }
}

void EditFloater::SelectTab(int t) {
    tab = t;
    if (Rml::ElementDocument* doc = GetDocument()) {
        SetClass(doc, "btn-tab-general", "active", t == 0);
        SetClass(doc, "btn-tab-contents", "active", t == 1);
        SetClass(doc, "edit-tab-general", "hidden", t != 0);
        SetClass(doc, "edit-tab-contents", "hidden", t != 1);
    }
    if (t == 1 && !contentsRequested) {
        // Set before the callback so that an answer delivered during the call is drawn by
        // SetContents at once. Selecting the tab again does not repeat the request.
        contentsRequested = true;
        if (onRequestContents) onRequestContents();
    }
    RenderContents();
}

// The order of the words is fixed by the calls below, not by the bit values: 0xC000 gives "modify,
// copy", and a mask with none of the three bits gives "none".
std::string EditFloater::PermissionWords(uint32_t mask) {
    std::string words;
    auto add = [&](uint32_t bit, const char* word) {
        if (!(mask & bit)) return;
        if (!words.empty()) words += ", ";
        words += word;
    };
    add(kPermModify, "modify");
    add(kPermCopy, "copy");
    add(kPermTransfer, "transfer");
    return words.empty() ? "none" : words;
}

void EditFloater::SetFieldText(Rml::ElementDocument* doc, const char* id, const std::string& text) {
    // The dash is markup and goes in as it is, while other text is escaped so that a name
    // containing "<" cannot add elements.
    if (Rml::Element* e = doc->GetElementById(id))
        e->SetInnerRML(text.empty() ? std::string(kEmDash) : EscapeMarkupText(text));
}

void EditFloater::RenderProperties() {
    Rml::ElementDocument* doc = GetDocument();
    if (!doc) return;
    SetFieldText(doc, "edit-localid", localId == 0 ? std::string() : std::to_string(localId));
    Rml::Element* status = doc->GetElementById("edit-status");
    if (!propertiesReceived) {
        for (const char* id :
             {"edit-name", "edit-desc", "edit-owner", "edit-creator", "edit-perms"})
            SetFieldText(doc, id, "");
        if (status) {
            // A previous object without the modify permission may have left the error style on.
            status->SetClass("error", false);
            status->SetInnerRML("Waiting for object properties&#8230;");
        }
        return;
    }
    SetFieldText(doc, "edit-name", properties.name);
    SetFieldText(doc, "edit-desc", properties.description);
    SetFieldText(doc, "edit-owner", properties.ownerId.ToString());
    SetFieldText(doc, "edit-creator", properties.creatorId.ToString());
    SetFieldText(doc, "edit-perms", PermissionWords(properties.ownerMask));
    // Affects the status line only; the fields above are filled in either way.
    const bool canModify = (properties.ownerMask & kPermModify) != 0;
    if (status) {
        status->SetClass("error", !canModify);
        status->SetInnerRML(canModify ? "Move and rotate handles are available; scale is not "
                                        "implemented yet."
                                      : "You do not have permission to modify this object.");
    }
}

void EditFloater::RenderContents() {
    Rml::ElementDocument* doc = GetDocument();
    if (!doc) return;
    Rml::Element* status = doc->GetElementById("edit-contents-status");
    Rml::Element* list = doc->GetElementById("edit-contents-list");
    if (!status || !list) return;
    auto show = [&](bool error, const std::string& statusRml, const std::string& listRml) {
        status->SetClass("error", error);
        status->SetInnerRML(statusRml);
        list->SetInnerRML(listRml);
    };
    // The order of these tests matters. SetContentsError leaves contentsLoaded false, so the error
    // must be tested before the loading state or a failure would show as still loading; emptiness
    // means something only once the items are loaded.
    if (!contentsRequested) return show(false, "", "");
    // The error text comes from the grid or a transport and is shown as text.
    if (!contentsError.empty()) return show(true, EscapeMarkupText(contentsError), "");
    if (!contentsLoaded) return show(false, "Loading contents&#8230;", "");
    if (contents.empty()) return show(false, "This object's inventory is empty.", "");
    std::string rows;
    for (size_t i = 0; i < contents.size(); ++i) {
        const inv::InventoryItem& item = contents[i];
        rows += "<div id=\"";
        // The id carries the position in contents, so the third item gets "content-item-2". The
        // Set methods that change contents redraw the rows, which keeps positions and rows in
        // step.
        rows += kItemIdPrefix + std::to_string(i);
        rows += "\" class=\"edit-content-item\"><span class=\"edit-content-item-icon\">";
        rows += ContentIcon(static_cast<uint8_t>(item.assetType),
                            static_cast<uint8_t>(item.inventoryType));
        rows += "</span><span class=\"edit-content-item-name\">";
        rows += item.name.empty() ? std::string("(no name)") : EscapeMarkupText(item.name);
        rows += "</span></div>";
    }
    const size_t n = contents.size();
    show(false, std::to_string(n) + (n == 1 ? " item" : " items"), rows);
}

void EditFloater::OnContentItemClicked(Rml::Element* target) {
    Rml::ElementDocument* doc = GetDocument();
    const std::string prefix = kItemIdPrefix;
    // Climbs from the clicked element until an id starts with the prefix. Reaching the document,
    // as a click on the empty part of the list does, ends the loop without opening anything.
    for (Rml::Element* e = target; e && e != doc; e = e->GetParentNode()) {
        const std::string& id = e->GetId();
        if (id.compare(0, prefix.size(), prefix) != 0) continue;
        long long index = 0;
        if (!ParseIndex(id.substr(prefix.size()), index)) return;
        // ParseIndex accepts a sign, so both ends are checked before the value is used as an
        // index.
        if (index < 0 || index >= static_cast<long long>(contents.size())) return;
        // The callback gets a reference into contents, valid only until the items are next
        // replaced.
        if (onOpenItem) onOpenItem(contents[static_cast<size_t>(index)], objectId);
        return;
    }
}

// The asset type decides alone wherever it is listed; the inventory type counts only in the
// default branch. Asset type 0 gives "&#xf03e;" with any inventory type, while an unlisted 25
// gives "&#xf553;" with inventory type 18 and "&#xf1b2;" with 6. The result is inserted as markup,
// so it must stay a character reference and not be escaped.
std::string EditFloater::ContentIcon(uint8_t assetType, uint8_t inventoryType) {
    switch (assetType) {
        case 0:
        case 12:
        case 15:
        case 18:
        case 19:
            return "&#xf03e;";
        case 1:
        case 17:
            return "&#xf028;";
        case 3:
            return "&#xf3c5;";
        case 4:
        case 10:
            return "&#xf70e;";
        case 5:
            return "&#xf553;";
        case 6:
        case 49:
            return "&#xf1b2;";
        case 7:
            return "&#xf15c;";
        case 13:
            return "&#xf007;";
        case 20:
            return "&#xf70c;";
        case 21:
            return "&#xf25b;";
        default:
            return inventoryType == 17 || inventoryType == 18 ? "&#xf553;" : "&#xf1b2;";
    }
}

}  // namespace kt::ui
