#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "msg/object_messages.h"
#include "msg/inventory_records.h"
#include "ui/floater.h"

namespace kt::ui {

// The object edit window: the selected object's id, name, description, owner, creator and the
// owner's permissions on a General tab; the items inside it on a Contents tab; two buttons that
// choose whether the in-world handles move or rotate it. It asks for nothing itself: its
// callbacks do, and data for any object other than the one being edited is ignored. Every text
// from the grid is shown as text. Main thread only.
class EditFloater : public Floater {
public:
    EditFloater();
    ~EditFloater() override;

    void OpenForObject(uint32_t localId, const Uuid& objectId);
    void SetObjectProperties(const msg::ObjectPropertiesMsg& properties);
    void SetContents(const Uuid& objectId, const std::vector<inv::InventoryItem>& items);
    void SetContentsError(const Uuid& objectId, const std::string& error);
    // 0 move, 1 rotate.
    void SetGizmoMode(int mode);

    void ProcessEvent(Rml::Event& event) override;
    void OnHide() override;
    void OnLoaded() override;

    // The icon-font glyph (a character reference) for an item's asset and inventory type.
    static std::string ContentIcon(uint8_t assetType, uint8_t inventoryType);
    // "modify", "copy" and "transfer" for the owner's bits, joined by ", "; "none" without any.
    static std::string PermissionWords(uint32_t ownerMask);

    std::function<void()> onRequestContents;
    std::function<void(const inv::InventoryItem& item, const Uuid& objectId)> onOpenItem;
    std::function<void(const Uuid& objectId)> onNewScript;
    std::function<void(const Uuid& objectId)> onNewNotecard;
    std::function<void()> onClosed;

    // Read by the main loop every frame to choose the edit handles.
    int gizmoMode = 0;

    uint32_t GetLocalId() const { return localId; }
    const Uuid& GetObjectId() const { return objectId; }
    int GetTab() const { return tab; }

private:
    bool IsEdited(const Uuid& id) const { return localId != 0 && id == objectId; }
    void SelectTab(int t);
    void RenderProperties();
    void RenderContents();
    void OnContentItemClicked(Rml::Element* target);
    static void SetFieldText(Rml::ElementDocument* doc, const char* id, const std::string& text);

    uint32_t localId = 0;
    Uuid objectId;
    bool propertiesReceived = false;
    msg::ObjectPropertiesMsg properties;
    int tab = 0;
    bool contentsRequested = false;
    bool contentsLoaded = false;
    std::string contentsError;
    std::vector<inv::InventoryItem> contents;
};

}  // namespace kt::ui
