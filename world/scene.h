#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "core/uuid.h"
#include "msg/object_messages.h"
#include "msg/object_update.h"
#include "msg/packed_volume_params.h"
#include "msg/texture_entry.h"
#include "world/avatar/skeleton.h"
#include "world/object_store.h"
#include "world/render_item_index.h"
#include "world/shared_texture_entry.h"

namespace kt {

// Region index in the high 32 bits (0 is always the current root region), the simulator's local
// id in the low 32 bits, so equal local ids of two regions never collide.
using ObjectKey = uint64_t;

constexpr ObjectKey MakeObjectKey(uint32_t regionIndex, uint32_t localId) {
    return (static_cast<ObjectKey>(regionIndex) << 32) | localId;
}

constexpr uint8_t kPcodeAvatar = 47;
constexpr uint8_t kPcodeGrass = 95;

// One object or avatar as the simulators last described it.
struct SceneObject {
    uint32_t localId = 0;
    uint32_t regionIndex = 0;
    ObjectKey compoundId = 0;
    Uuid fullId;
    // As object updates give it: simulators fill it only for objects with a sound or particles,
    // so it is null for most prims. Decisions and displays use PreferredOwner.
    Uuid ownerId;
    Uuid propertiesOwnerId;  // the owner the last ObjectProperties named; null until one arrives
    uint8_t pcode = 0;
    uint32_t parentLocalId = 0;
    ObjectKey parentKey = 0;
    glm::vec3 scale{1.0f, 1.0f, 1.0f};
    glm::vec3 position{0.0f};  // root-region metres when unparented, parent-relative otherwise
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    Uuid meshId;
    Uuid sculptId;
    uint8_t sculptType = 0;
    uint8_t state = 0;  // for an attachment: the attachment point with its nibbles swapped
    Uuid defaultTexture;
    glm::vec4 defaultColor{1.0f, 1.0f, 1.0f, 1.0f};
    SharedTextureEntry textureEntry;  // shared with the render items made from it
    msg::PackedVolumeParams volume;
    msg::TextureAnim textureAnim;
    uint8_t clickAction = 0;
    uint32_t updateFlags = 0;
    std::string hoverText;
    glm::vec4 hoverColor{1.0f, 1.0f, 1.0f, 1.0f};
    // Last, apart from what the render list reads of every record.
    glm::vec3 velocity{0.0f};
    glm::vec3 angularVelocity{0.0f};  // axis times rate, radians per second
    std::string firstName;
    std::string lastName;
    std::string title;
};

// One prim of a linkset in the world. `worldMatrix` is the parent chain times the prim's own
// translation and rotation, without scale.
struct RenderItem {
    uint32_t localId = 0;
    uint32_t regionIndex = 0;
    ObjectKey compoundId = 0;
    uint32_t parentLocalId = 0;
    ObjectKey parentKey = 0;
    uint8_t pcode = 0;
    Uuid fullId;
    Uuid ownerId;  // PreferredOwner of the record
    Uuid meshId;
    Uuid sculptId;
    uint8_t sculptType = 0;
    msg::PackedVolumeParams volume;
    glm::vec3 scale{1.0f};
    Uuid defaultTexture;
    glm::vec4 defaultColor{1.0f};
    SharedTextureEntry textureEntry;
    msg::TextureAnim textureAnim;
    uint8_t clickAction = 0;
    uint32_t updateFlags = 0;
    std::string hoverText;
    glm::vec4 hoverColor{1.0f};
    glm::mat4 worldMatrix{1.0f};
    // Changes whenever the Scene fills the item again or moves it; unique across every Scene of
    // the process, so a reader that keeps work per item can tell an item it already saw.
    uint64_t revision = 0;
};

// The render list: read it as the vector it holds. Assigning a whole vector to it from outside the
// Scene counts as a new list, so what the Scene keeps beside it (where each linkset lies, the
// picking index) is built again instead of describing the old one.
class RenderList {
public:
    RenderList& operator=(std::vector<RenderItem> items) {
        items_ = std::move(items);
        ++replacements_;
        return *this;
    }
    operator const std::vector<RenderItem>&() const { return items_; }
    const std::vector<RenderItem>& Items() const { return items_; }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const RenderItem& operator[](size_t i) const { return items_[i]; }
    std::vector<RenderItem>::const_iterator begin() const { return items_.begin(); }
    std::vector<RenderItem>::const_iterator end() const { return items_.end(); }
    uint64_t Replacements() const { return replacements_; }

private:
    friend class Scene;
    std::vector<RenderItem> items_;
    uint64_t replacements_ = 0;
};

// One prim of an avatar's attachment; `modelMatrix` includes the prim's scale.
struct AttachmentRenderItem {
    uint32_t localId = 0;
    uint32_t parentLocalId = 0;
    Uuid meshId;
    Uuid defaultTexture;
    glm::vec4 defaultColor{1.0f};
    msg::DecodedTextureEntry textureEntry;
    msg::TextureAnim textureAnim;
    std::string hoverText;
    glm::vec4 hoverColor{1.0f};
    glm::mat4 modelMatrix{1.0f};
};

// One prim of a heads-up-display attachment, placed in the HUD's own space.
struct HudRenderItem {
    uint32_t localId = 0;
    uint32_t parentLocalId = 0;
    Uuid fullId;
    Uuid ownerId;  // PreferredOwner of the record
    Uuid meshId;
    Uuid sculptId;
    uint8_t sculptType = 0;
    msg::PackedVolumeParams volume;
    glm::vec3 scale{1.0f};
    Uuid defaultTexture;
    glm::vec4 defaultColor{1.0f};
    msg::DecodedTextureEntry textureEntry;
    msg::TextureAnim textureAnim;
    uint8_t clickAction = 0;
    uint32_t updateFlags = 0;
    uint8_t attachmentPoint = 0;  // 31 to 38, the point of the attachment's root prim
    glm::vec3 position{0.0f};     // as stored
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // normalised
    glm::mat4 hudMatrix{1.0f};
};

// All zero for an unknown object.
struct ObjectRef {
    uint32_t localId = 0;
    uint32_t regionIndex = 0;
    ObjectKey compoundId = 0;
    Uuid fullId;
};

// The attachment point of a state byte: its two nibbles swapped (0x21 -> 0x12).
constexpr uint8_t AttachmentPointFromState(uint8_t state) {
    return static_cast<uint8_t>((state >> 4) | (state << 4));
}

// The owner to show and to decide by (pick results, modify rights, paying): the one
// ObjectProperties named when known, since object updates leave the owner null for most prims; else
// the update's.
const Uuid& PreferredOwner(const SceneObject& object);

// The skeleton joint an attachment point hangs from; -1 for the HUD points 31 to 38.
int AttachmentPointJoint(uint8_t point);

// Half the default avatar's height in metres, from the skeleton: the distance from the stored
// avatar position (its centre) down to its feet.
float DefaultAvatarHalfHeight();

// The viewer's picture of every object and avatar of the root region and its neighbours. Main
// thread only: the circuit handlers mutate it and the main loop reads it, with no lock.
//
// The render list is kept up to date incrementally: the Scene's own operations record which
// linksets they relinked and which records they moved or changed, and the next rebuild redoes only
// those. Code that edits `objects` or `children` directly sets `dirty` (before or without calling
// an operation) and gets a rebuild that reads every record again.
class Scene {
public:
    Scene() = default;

    // Full or compressed object updates of one region; `regionOffset` is that region's offset
    // from the root region in metres (zero for the root).
    void ApplyObjectUpdate(const msg::ObjectUpdateMsg& message, uint32_t regionIndex,
                           const glm::vec3& regionOffset);
    // Motion (and texture) updates of records already known; never creates a record.
    void ApplyTerseUpdate(const msg::TerseUpdateMsg& message, uint32_t regionIndex,
                          const glm::vec3& regionOffset);
    // Removes the record with everything linked below it.
    void RemoveObject(uint32_t localId, uint32_t regionIndex);
    void RemoveRegionObjects(uint32_t regionIndex);
    // Makes a neighbour the root region after a crossing: offsets are the promoted region's offset
    // from the old root, `newAvatarPos` the agent's position in the new root region.
    void PromoteSimToRoot(uint32_t promotedSim, float offsetX, float offsetY, const Uuid& agent,
                          const glm::vec3& newAvatarPos);
    // The avatar with this full id, preferring the root region's record; null when none.
    SceneObject* FindAvatar(const Uuid& id);
    // Keeps the owner each entry names on the object with that full id; unknown ids are dropped.
    void ApplyObjectProperties(const std::vector<msg::ObjectPropertiesMsg>& properties);
    // Whether the object belongs to the logged-in agent, by its PreferredOwner.
    bool IsOwnedByAgent(ObjectKey key) const;

    // Every linkset with an unparented root, roots before their children; rebuilt when dirty.
    const std::vector<RenderItem>& RebuildRenderList();
    // Which items of the render list changed, for readers that keep work per item. The layout
    // number changes whenever items may have been laid out anew (linksets added, removed or
    // reshaped, every record read again); while it stays, every position whose item was given a
    // new revision since is in the change log, in the order of the changes (a position may be
    // there more than once). Neither follows a list assigned from outside (see RenderList).
    uint64_t RenderListLayout() const { return list_.layout; }
    const std::vector<uint32_t>& RenderListChangeLog() const { return list_.changeLog; }
    // The picking index over the render list as it stands (call RebuildRenderList first).
    const RenderItemIndex& PickIndex();
    // The avatar's attachments placed at the given joint positions (HUD points excluded).
    std::vector<AttachmentRenderItem> BuildAttachmentItems(
        ObjectKey avatarKey, const std::array<glm::vec3, avatar::kJointCount>& joints) const;
    std::vector<HudRenderItem> CollectHudAttachments(ObjectKey avatarKey) const;
    // A key of region 0 equals the bare local id, so callers may pass either. Identity when
    // unknown. The avatar matrix puts the origin at the avatar's feet.
    glm::mat4 GetAvatarWorldMatrix(ObjectKey key) const;
    glm::mat4 GetObjectWorldMatrix(ObjectKey key) const;
    // Whether a touch on the prim reaches a script: its own flags or its parent's (one level).
    bool IsTouchable(ObjectKey key) const;
    ObjectRef GetLinksetRoot(ObjectKey key) const;
    // Moves objects and avatars by their velocities between updates.
    void ExtrapolateMotion(float dt);

    std::map<ObjectKey, SceneObject> avatars;
    // Read like maps in key order; records stay where they are while they exist.
    ObjectStore<SceneObject> objects;
    std::map<ObjectKey, bool> knownObjects;
    // One entry per attachment point seen on any child of the parent.
    std::map<ObjectKey, std::vector<uint8_t>> attachmentPoints;
    // First-seen order; a key is listed only under its current parent.
    ObjectStore<std::vector<ObjectKey>> children;
    RenderList renderList;
    bool dirty = true;
    Uuid agentId;

private:
    // Where an item of the render list comes from: its record, the position of its parent's item
    // (-1 for a root) and the end of its linked descendants, which follow it in the list.
    struct ListSlot {
        const SceneObject* record = nullptr;
        int32_t parent = -1;
        uint32_t subtreeEnd = 0;
        uint32_t storeSlot = 0;  // where the record lies in `objects`
    };
    struct ListSegment {
        uint32_t begin = 0;
        uint32_t end = 0;
    };
    struct WalkedLinkset;
    struct FlatRecord {
        ObjectKey key = 0;
        ObjectKey parentKey = 0;
        const SceneObject* record = nullptr;
        const std::vector<ObjectKey>* children = nullptr;
    };

    void MarkListChanged();
    // Records that the linkset holding `key` (found up its parent chain) must be walked again.
    void MarkRelinked(ObjectKey key);
    void MarkMoved(ObjectKey key);
    void MarkRefilled(ObjectKey key);
    void RelistAll();
    void RelistChanged();
    void RefreshChanged();
    WalkedLinkset WalkLinkset(ObjectKey root) const;
    // The segment of the linkset with this root, or null when it is not listed.
    const ListSegment* FindSegment(ObjectKey root) const;
    // Indexes every slot of the list (laid out anew) and places its items; also fills them from
    // their records when `fill` is set.
    void IndexSlots(bool fill);
    // The position in the list of the item listed for the record under `key`, or -1.
    int64_t ListedSlotOf(ObjectKey key) const;
    void NoteIndexChanges(uint32_t begin, uint32_t end);
    // The item at `slot` was given a new revision: into the change log.
    void NoteChange(uint32_t slot);
    // Items were laid out anew: a new layout number and an empty change log.
    void NewLayout();
    // The world matrix of the item at `slot`: its parent's times the record's own placement.
    void PlaceSlot(uint32_t slot);

    // What the Scene keeps beside the render list. A copied Scene starts it afresh: the slots
    // point at the records of the Scene they were made for.
    struct ListBookkeeping {
        ListBookkeeping() = default;
        ListBookkeeping(const ListBookkeeping&) {}
        ListBookkeeping& operator=(const ListBookkeeping&) {
            *this = ListBookkeeping{};
            return *this;
        }
        ListBookkeeping(ListBookkeeping&&) = default;
        ListBookkeeping& operator=(ListBookkeeping&&) = default;

        std::vector<ListSlot> slots;  // one per render list item
        // By a record's slot in `objects`: the position of its item in the list, kUnlisted when it
        // has none. Indexed by store slot rather than hashed by key, so the rebuild that lists
        // every record writes it in the order the records lie in memory.
        std::vector<uint32_t> listedSlots;
        // One per linkset in list order, so by root key from the highest down.
        std::vector<std::pair<ObjectKey, ListSegment>> segments;
        // Scratch of the rebuild that reads every record, kept for its capacity: each record with
        // its children list by the record's slot in `objects`, and the slots in key order.
        std::vector<FlatRecord> flatRecords;
        std::vector<uint32_t> keyOrder;
        std::vector<ObjectKey> relinkedRoots;
        // Records whose root is already in relinkedRoots (walked since the last rebuild): a walk
        // that reaches one stops there, so a long chain arriving prim by prim costs one step each.
        std::unordered_set<ObjectKey> rootKnown;
        std::vector<ObjectKey> movedKeys;
        std::vector<ObjectKey> refilledKeys;
        bool relistAll = true;        // the next rebuild reads every record
        bool moveAll = false;         // every listed record may have moved
        bool refillAll = false;       // every listed record may have changed
        bool listTracked = false;     // everything since the last rebuild went through operations
        bool duplicateSlots = false;  // a key is listed twice (hand-made children lists)
        uint64_t listedReplacements = 0;
        uint64_t revision = 0;  // what items filled or moved by the rebuild under way carry
        uint64_t layout = 0;    // 0 until the first rebuild
        std::vector<uint32_t> changeLog;
        bool logChanges = false;  // off while a rebuild lays the list out anew
        RenderItemIndex pickIndex;
        bool pickIndexValid = false;
        uint64_t pickIndexReplacements = 0;
        std::vector<uint32_t> pickIndexChanged;
    };
    ListBookkeeping list_;

    void ApplyObjectEntry(const msg::ObjectUpdateEntry& entry, uint32_t regionIndex,
                          const glm::vec3& regionOffset);
    void ApplyAvatarEntry(const msg::ObjectUpdateEntry& entry, uint32_t regionIndex,
                          const glm::vec3& regionOffset);
    void MigrateAttachments(ObjectKey oldKey, ObjectKey newKey, uint32_t newLocalId);
    void AddChild(ObjectKey parent, ObjectKey child);
    void DropChild(ObjectKey parent, ObjectKey child);
    void AddAttachmentPoint(ObjectKey parent, uint8_t point);
    // The object under the key, else the first whose local id is the key's low half; null when
    // neither exists.
    const SceneObject* FindObjectByKeyOrLocalId(ObjectKey key) const;
};

}  // namespace kt
