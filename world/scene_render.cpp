#include "world/scene.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <type_traits>

#include <glm/gtc/matrix_transform.hpp>

#include "world/rotation.h"

namespace kt {

namespace {

// Parent chains deeper than this are cut: a linkset is at most a few levels deep (an avatar, an
// attachment's root, its prims), and hostile updates can make a chain loop.
constexpr int kMaxParentDepth = 256;

// Speeds and turn rates below these are noise of the quantised updates, not motion.
constexpr float kMinSpeedSquared = 0.0025f;  // 0.05 m/s
constexpr float kMinTurnRate = 0.01f;        // rad/s

// parent * T(position) * R(rotation), the record's placement relative to its parent without
// scale. The local matrix is never built: its last row is (0, 0, 0, 1), so each column is three
// (the translation: four) of the parent's columns summed.
glm::mat4 PlacedUnder(const glm::mat4& parent, const SceneObject& o) {
    const glm::mat3 r = glm::mat3_cast(NormalisedRotation(o.rotation));
    glm::mat4 world;
    for (int column = 0; column < 3; ++column) {
        world[column] =
            parent[0] * r[column][0] + parent[1] * r[column][1] + parent[2] * r[column][2];
    }
    world[3] =
        parent[0] * o.position.x + parent[1] * o.position.y + parent[2] * o.position.z + parent[3];
    return world;
}

// T(position) * R(rotation) alone.
glm::mat4 LocalMatrix(const SceneObject& o) { return PlacedUnder(glm::mat4(1.0f), o); }

// The surface of a prim, common to every kind of item.
template <typename Item>
void CopySurface(Item& item, const SceneObject& o) {
    item.localId = o.localId;
    item.parentLocalId = o.parentLocalId;
    item.meshId = o.meshId;
    item.defaultTexture = o.defaultTexture;
    item.defaultColor = o.defaultColor;
    item.textureEntry = o.textureEntry;
    item.textureAnim = o.textureAnim;
}

// The shape and identity of a prim, for items the mesher and the picker use.
template <typename Item>
void CopyShape(Item& item, const SceneObject& o) {
    item.fullId = o.fullId;
    item.ownerId = PreferredOwner(o);
    item.sculptId = o.sculptId;
    item.sculptType = o.sculptType;
    item.volume = o.volume;
    item.scale = o.scale;
    item.clickAction = o.clickAction;
    item.updateFlags = o.updateFlags;
}

// Copies `from` over `to` unless the two are already the same bytes; true when it copied. A
// rebuild that reads every record finds most items as they were: leaving those untouched keeps
// their cache lines clean and their revisions, so readers that keep work per item keep it.
template <typename T>
bool CopyIfChanged(T& to, const T& from) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (std::memcmp(&to, &from, sizeof(T)) == 0) return false;
    std::memcpy(&to, &from, sizeof(T));
    return true;
}

// Filled in place, all but the world matrix (PlaceSlot's); the texture entry is shared with the
// record, not copied. The item takes `revision` when anything in it changed; false when it was
// already what the record says.
bool FillRenderItem(RenderItem& item, const SceneObject& o, uint64_t revision) {
    bool changed = CopyIfChanged(item.localId, o.localId);
    changed |= CopyIfChanged(item.regionIndex, o.regionIndex);
    changed |= CopyIfChanged(item.compoundId, o.compoundId);
    changed |= CopyIfChanged(item.parentLocalId, o.parentLocalId);
    changed |= CopyIfChanged(item.parentKey, o.parentKey);
    changed |= CopyIfChanged(item.pcode, o.pcode);
    changed |= CopyIfChanged(item.fullId, o.fullId);
    changed |= CopyIfChanged(item.ownerId, PreferredOwner(o));
    changed |= CopyIfChanged(item.meshId, o.meshId);
    changed |= CopyIfChanged(item.sculptId, o.sculptId);
    changed |= CopyIfChanged(item.sculptType, o.sculptType);
    changed |= CopyIfChanged(item.volume, o.volume);
    changed |= CopyIfChanged(item.scale, o.scale);
    changed |= CopyIfChanged(item.defaultTexture, o.defaultTexture);
    changed |= CopyIfChanged(item.defaultColor, o.defaultColor);
    if (&*item.textureEntry != &*o.textureEntry) {
        item.textureEntry = o.textureEntry;
        changed = true;
    }
    changed |= CopyIfChanged(item.textureAnim, o.textureAnim);
    changed |= CopyIfChanged(item.clickAction, o.clickAction);
    changed |= CopyIfChanged(item.updateFlags, o.updateFlags);
    if (item.hoverText != o.hoverText) {
        item.hoverText = o.hoverText;
        changed = true;
    }
    changed |= CopyIfChanged(item.hoverColor, o.hoverColor);
    if (changed || item.revision == 0) item.revision = revision;
    return changed;
}

// One pending prim of a tree walk: the key, the parent it must still name, the parent's matrix.
struct WalkStep {
    ObjectKey key;
    ObjectKey parent;
    glm::mat4 parentMatrix;
    uint8_t point = 0;
};

// Walks linksets depth first from the steps on `stack`: each record still under the parent it
// was listed with is visited with its world matrix (PlacedUnder its parent's), then its children
// are walked under it. A key listed under a parent it no longer names belongs to another
// linkset now and is passed over.
template <typename Visit>
void WalkLinksets(const ObjectStore<SceneObject>& objects,
                  const ObjectStore<std::vector<ObjectKey>>& children, std::vector<WalkStep>& stack,
                  const Visit& visit) {
    while (!stack.empty()) {
        const WalkStep step = stack.back();
        stack.pop_back();
        const auto record = objects.find(step.key);
        if (record == objects.end() || record->second.parentKey != step.parent) continue;
        const glm::mat4 world = PlacedUnder(step.parentMatrix, record->second);
        visit(record->second, step, world);
        const auto list = children.find(step.key);
        if (list == children.end()) continue;
        for (ObjectKey child : list->second) stack.push_back({child, step.key, world, step.point});
    }
}

// The record under `key`, else the first one in key order whose local id is the key's low 32 bits.
template <typename Records>
const SceneObject* FindByKeyOrLocalId(const Records& records, ObjectKey key) {
    const auto record = records.find(key);
    if (record != records.end()) return &record->second;
    const uint32_t localId = static_cast<uint32_t>(key);
    for (const auto& [k, o] : records) {
        if (o.localId == localId) return &o;
    }
    return nullptr;
}

// A revision no item of any Scene carried before.
uint64_t NextRenderRevision() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool IsHudPoint(uint8_t point) { return point >= 31 && point <= 38; }

bool HasTouchFlags(const SceneObject& o) {
    return (o.updateFlags & 0x40u) != 0 || (o.updateFlags & 0x80u) != 0 || o.clickAction != 0;
}

float JointOffsetZ(const char* name) {
    const int joint = avatar::BoneIndexByName(name);
    return joint < 0 ? 0.0f : avatar::kSkeletonJoints[joint].offset.z;
}

}  // namespace

int AttachmentPointJoint(uint8_t point) {
    switch (point) {
        case 2:
        case 10:
        case 11:
        case 12:
        case 13:
        case 16:
            return 8;  // mHead
        case 3:
        case 19:
            return 59;  // mShoulderLeft
        case 4:
        case 17:
            return 78;  // mShoulderRight
        case 5:
            return 61;  // mWristLeft
        case 6:
            return 80;  // mWristRight
        case 7:
            return 115;  // mFootLeft
        case 8:
            return 110;  // mFootRight
        case 9:
        case 29:
            return 0;  // mPelvis
        case 14:
            return 11;  // mEyeLeft
        case 15:
            return 10;  // mEyeRight
        case 18:
            return 79;  // mElbowRight
        case 20:
            return 60;  // mElbowLeft
        case 21:
            return 107;  // mHipRight
        case 22:
            return 108;  // mKneeRight
        case 23:
            return 112;  // mHipLeft
        case 24:
            return 113;  // mKneeLeft
        case 25:
            return 3;  // mTorso
        case 28:
            return 7;  // mNeck
        default:
            return IsHudPoint(point) ? -1 : 6;  // mChest
    }
}

float DefaultAvatarHalfHeight() {
    static const float halfHeight =
        0.5f * (JointOffsetZ("mSkull") * 1.4142135f + JointOffsetZ("mHipLeft") -
                JointOffsetZ("mKneeLeft") - JointOffsetZ("mAnkleLeft") - JointOffsetZ("mFootLeft") +
                JointOffsetZ("mHead") + JointOffsetZ("mNeck") + JointOffsetZ("mChest") +
                JointOffsetZ("mTorso"));
    return halfHeight;
}

// One linkset as a walk finds it: the records in list order, each with the position of its
// parent's record in the same walk (-1 for the root).
struct Scene::WalkedLinkset {
    std::vector<const SceneObject*> records;
    std::vector<int32_t> parents;
    std::vector<uint32_t> storeSlots;
};

const std::vector<RenderItem>& Scene::RebuildRenderList() {
    if (!dirty) return renderList.items_;
    const bool readAll = list_.relistAll || !list_.listTracked || list_.duplicateSlots ||
                         renderList.replacements_ != list_.listedReplacements;
    dirty = false;
    list_.listTracked = false;
    list_.revision = NextRenderRevision();
    if (readAll) {
        RelistAll();
    } else {
        RelistChanged();
        RefreshChanged();
    }
    list_.relinkedRoots.clear();
    list_.rootKnown.clear();
    list_.movedKeys.clear();
    list_.refilledKeys.clear();
    list_.relistAll = list_.moveAll = list_.refillAll = false;
    list_.listedReplacements = renderList.replacements_;
    return renderList.items_;
}

Scene::WalkedLinkset Scene::WalkLinkset(ObjectKey root) const {
    WalkedLinkset walked;
    struct Step {
        ObjectKey key;
        ObjectKey parent;
        int32_t parentSlot;
    };
    std::vector<Step> stack{{root, 0, -1}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        const auto record = objects.find(step.key);
        // A key listed under a parent it no longer names belongs to another linkset now.
        if (record == objects.end() || record->second.parentKey != step.parent) continue;
        const auto slot = static_cast<int32_t>(walked.records.size());
        walked.records.push_back(&record->second);
        walked.parents.push_back(step.parentSlot);
        walked.storeSlots.push_back(record.Slot());
        const auto list = children.find(step.key);
        if (list == children.end()) continue;
        for (ObjectKey child : list->second) stack.push_back({child, step.key, slot});
    }
    return walked;
}

namespace {
constexpr uint32_t kUnlisted = UINT32_MAX;
}  // namespace

// Slot bookkeeping and world matrices of every item, whose records and parents are already set.
// Parents come before their children, so one pass in order places every item.
void Scene::IndexSlots(bool fill) {
    const auto end = static_cast<uint32_t>(list_.slots.size());
    for (uint32_t i = 0; i < end; ++i) list_.slots[i].subtreeEnd = i + 1;
    for (uint32_t i = end; i-- > 0;) {
        const int32_t parent = list_.slots[i].parent;
        if (parent >= 0) {
            list_.slots[parent].subtreeEnd =
                std::max(list_.slots[parent].subtreeEnd, list_.slots[i].subtreeEnd);
        }
    }
    list_.listedSlots.assign(objects.SlotCount(), kUnlisted);
    list_.duplicateSlots = false;
    // One pass per item, so its record is read while it is in the cache. Records lie where the
    // store put them, not in list order: the ones a few items ahead are fetched early.
    constexpr uint32_t kAhead = 6;
    for (uint32_t i = 0; i < end; ++i) {
        if (fill && i + kAhead < end) {
            const auto* ahead = reinterpret_cast<const char*>(list_.slots[i + kAhead].record);
            for (size_t line = 0; line < sizeof(SceneObject); line += 64) {
                __builtin_prefetch(ahead + line);
            }
        }
        const ListSlot& slot = list_.slots[i];
        if (fill) FillRenderItem(renderList.items_[i], *slot.record, list_.revision);
        uint32_t& listed = list_.listedSlots[slot.storeSlot];
        if (listed == kUnlisted) {
            listed = i;
        } else {
            list_.duplicateSlots = true;  // the first listing stands
        }
        PlaceSlot(i);
    }
}

int64_t Scene::ListedSlotOf(ObjectKey key) const {
    const int64_t storeSlot = objects.SlotOf(key);
    if (storeSlot < 0 || static_cast<size_t>(storeSlot) >= list_.listedSlots.size()) return -1;
    const uint32_t listed = list_.listedSlots[static_cast<size_t>(storeSlot)];
    // A record may lie where an erased one was listed: the item must name the key.
    if (listed >= renderList.items_.size() || renderList.items_[listed].compoundId != key) {
        return -1;
    }
    return listed;
}

void Scene::PlaceSlot(uint32_t slot) {
    const ListSlot& s = list_.slots[slot];
    std::vector<RenderItem>& items = renderList.items_;
    const glm::mat4 world =
        s.parent >= 0 ? PlacedUnder(items[static_cast<size_t>(s.parent)].worldMatrix, *s.record)
                      : LocalMatrix(*s.record);
    RenderItem& item = items[slot];
    // An item laid out again in place of a linkset that changed keeps its revision.
    if (item.worldMatrix != world) {
        item.worldMatrix = world;
        item.revision = list_.revision;
        NoteChange(slot);
    }
}

void Scene::NoteChange(uint32_t slot) {
    if (!list_.logChanges) return;
    list_.changeLog.push_back(slot);
    // Bounded: past twice the list, readers are better off reading every item again.
    if (list_.changeLog.size() > 2 * renderList.items_.size() + 64) NewLayout();
}

void Scene::NewLayout() {
    list_.layout = NextRenderRevision();
    list_.changeLog.clear();
    list_.logChanges = true;
}

void Scene::RelistAll() {
    list_.logChanges = false;  // every item is laid out anew: a new layout follows
    // Each record with its children list, by the record's slot in the store, and the slots in key
    // order: the walks below find every prim by its slot, one probe of the store's key table.
    std::vector<FlatRecord>& flat = list_.flatRecords;
    std::vector<uint32_t>& keyOrder = list_.keyOrder;
    flat.resize(objects.SlotCount());
    keyOrder.clear();
    keyOrder.reserve(objects.size());
    for (auto at = objects.begin(); at != objects.end(); ++at) {
        flat[at.Slot()] = {at->first, at->second.parentKey, &at->second, nullptr};
        keyOrder.push_back(at.Slot());
    }
    for (const auto& [key, list] : children) {
        const int64_t at = objects.SlotOf(key);
        if (at >= 0) flat[static_cast<size_t>(at)].children = &list;
    }

    std::vector<RenderItem>& items = renderList.items_;
    list_.slots.clear();
    list_.slots.reserve(flat.size());
    list_.segments.clear();
    struct Step {
        uint32_t record;  // slot in `objects`, and so in `flat`
        ObjectKey parent;
        int32_t parentSlot;
    };
    std::vector<Step> stack;
    // Every unparented record is a root; the highest key comes first in the list. Each linkset is
    // walked depth first, the last listed child first.
    for (size_t i = keyOrder.size(); i-- > 0;) {
        const uint32_t root = keyOrder[i];
        if (flat[root].parentKey != 0) continue;
        const auto begin = static_cast<uint32_t>(list_.slots.size());
        stack.push_back({root, 0, -1});
        while (!stack.empty()) {
            const Step step = stack.back();
            stack.pop_back();
            const FlatRecord& f = flat[step.record];
            // A key listed under a parent it no longer names belongs to another linkset now.
            if (f.parentKey != step.parent) continue;
            const auto slot = static_cast<int32_t>(list_.slots.size());
            list_.slots.push_back({f.record, step.parentSlot, 0, step.record});
            if (f.children == nullptr) continue;
            for (ObjectKey child : *f.children) {
                const int64_t at = objects.SlotOf(child);
                if (at >= 0) stack.push_back({static_cast<uint32_t>(at), f.key, slot});
            }
        }
        list_.segments.push_back(
            {flat[root].key, {begin, static_cast<uint32_t>(list_.slots.size())}});
    }
    // Items already in the list are overwritten in place: constructing a fresh one costs as much
    // as filling it.
    items.resize(list_.slots.size());
    IndexSlots(true);
    list_.pickIndexValid = false;
    NewLayout();
}

const Scene::ListSegment* Scene::FindSegment(ObjectKey root) const {
    const auto at = std::lower_bound(
        list_.segments.begin(), list_.segments.end(), root,
        [](const std::pair<ObjectKey, ListSegment>& s, ObjectKey key) { return s.first > key; });
    return at != list_.segments.end() && at->first == root ? &at->second : nullptr;
}

void Scene::RelistChanged() {
    std::vector<ObjectKey>& roots = list_.relinkedRoots;
    if (roots.empty()) return;
    std::sort(roots.begin(), roots.end(), std::greater<>());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());

    std::vector<WalkedLinkset> walks;
    walks.reserve(roots.size());
    bool sameShape = true;
    for (ObjectKey root : roots) {
        const auto record = objects.find(root);
        walks.push_back(record != objects.end() && record->second.parentKey == 0 ? WalkLinkset(root)
                                                                                 : WalkedLinkset{});
        // The linkset keeps its place when it holds the same records under the same parents.
        const WalkedLinkset& walked = walks.back();
        const ListSegment* segment = FindSegment(root);
        if (segment == nullptr || walked.records.empty() ||
            segment->end - segment->begin != walked.records.size()) {
            sameShape = false;
            continue;
        }
        const uint32_t begin = segment->begin;
        // A record may lie where an erased one lay, so its key is compared too: the list's table
        // of keys must name it.
        for (size_t i = 0; i < walked.records.size() && sameShape; ++i) {
            const int32_t parent = walked.parents[i] < 0 ? -1 : walked.parents[i] + int32_t(begin);
            sameShape = list_.slots[begin + i].record == walked.records[i] &&
                        list_.slots[begin + i].parent == parent &&
                        renderList.items_[begin + i].compoundId == walked.records[i]->compoundId;
        }
    }

    std::vector<RenderItem>& items = renderList.items_;
    if (sameShape) {
        for (ObjectKey root : roots) {
            const ListSegment segment = *FindSegment(root);
            for (uint32_t i = segment.begin; i < segment.end; ++i) {
                if (FillRenderItem(items[i], *list_.slots[i].record, list_.revision)) NoteChange(i);
            }
            for (uint32_t i = segment.begin; i < segment.end; ++i) PlaceSlot(i);
            NoteIndexChanges(segment.begin, segment.end);
        }
        return;
    }

    // Linksets appeared, vanished or changed shape: lay the list out again, moving the items of
    // untouched linksets and filling those walked again.
    list_.logChanges = false;
    std::vector<RenderItem> next;
    std::vector<ListSlot> nextSlots;
    std::vector<std::pair<ObjectKey, ListSegment>> nextSegments;
    next.reserve(items.size());
    nextSlots.reserve(list_.slots.size());
    auto old = list_.segments.begin();
    size_t walk = 0;
    while (old != list_.segments.end() || walk < roots.size()) {
        const bool fromWalk =
            old == list_.segments.end() || (walk < roots.size() && roots[walk] >= old->first);
        const ObjectKey root = fromWalk ? roots[walk] : old->first;
        const auto begin = static_cast<uint32_t>(nextSlots.size());
        if (fromWalk) {
            const WalkedLinkset& walked = walks[walk];
            for (size_t i = 0; i < walked.records.size(); ++i) {
                const int32_t parent =
                    walked.parents[i] < 0 ? -1 : walked.parents[i] + int32_t(begin);
                nextSlots.push_back({walked.records[i], parent, 0, walked.storeSlots[i]});
                FillRenderItem(next.emplace_back(), *walked.records[i], list_.revision);
            }
            if (old != list_.segments.end() && old->first == root) ++old;
            ++walk;
        } else {
            const ListSegment segment = old->second;
            const int32_t shift = int32_t(begin) - int32_t(segment.begin);
            for (uint32_t i = segment.begin; i < segment.end; ++i) {
                const int32_t parent =
                    list_.slots[i].parent < 0 ? -1 : list_.slots[i].parent + shift;
                nextSlots.push_back({list_.slots[i].record, parent, 0, list_.slots[i].storeSlot});
                next.push_back(std::move(items[i]));
            }
            ++old;
        }
        const auto end = static_cast<uint32_t>(nextSlots.size());
        if (end > begin) nextSegments.push_back({root, {begin, end}});
    }
    items = std::move(next);
    list_.slots = std::move(nextSlots);
    list_.segments = std::move(nextSegments);
    // Matrices of moved items are recomputed too: a moved linkset may also have been marked moved.
    IndexSlots(false);
    list_.pickIndexValid = false;
    NewLayout();
}

void Scene::RefreshChanged() {
    std::vector<RenderItem>& items = renderList.items_;
    const auto count = static_cast<uint32_t>(list_.slots.size());
    if (list_.refillAll) {
        for (uint32_t i = 0; i < count; ++i) {
            if (FillRenderItem(items[i], *list_.slots[i].record, list_.revision)) NoteChange(i);
        }
        list_.moveAll = true;
    } else {
        for (ObjectKey key : list_.refilledKeys) {
            const int64_t slot = ListedSlotOf(key);
            if (slot < 0) continue;
            if (FillRenderItem(items[static_cast<size_t>(slot)],
                               *list_.slots[static_cast<size_t>(slot)].record, list_.revision)) {
                NoteChange(static_cast<uint32_t>(slot));
            }
            list_.movedKeys.push_back(key);  // a full update may also change scale: index it again
        }
    }
    if (list_.moveAll) {
        for (uint32_t i = 0; i < count; ++i) PlaceSlot(i);
        NoteIndexChanges(0, count);
        return;
    }
    // A moved record carries its linked descendants, which follow it in the list. Nested ranges
    // are skipped: their outer range already placed them.
    std::vector<uint32_t> starts;
    starts.reserve(list_.movedKeys.size());
    for (ObjectKey key : list_.movedKeys) {
        const int64_t slot = ListedSlotOf(key);
        if (slot >= 0) starts.push_back(static_cast<uint32_t>(slot));
    }
    std::sort(starts.begin(), starts.end());
    uint32_t placedUpTo = 0;
    for (uint32_t start : starts) {
        if (start < placedUpTo) continue;
        const uint32_t end = list_.slots[start].subtreeEnd;
        for (uint32_t i = start; i < end; ++i) PlaceSlot(i);
        NoteIndexChanges(start, end);
        placedUpTo = end;
    }
}

void Scene::NoteIndexChanges(uint32_t begin, uint32_t end) {
    if (!list_.pickIndexValid) return;
    // Past a quarter of the list, building the index again is as cheap as following the changes.
    if (list_.pickIndexChanged.size() + (end - begin) > list_.slots.size() / 4 + 64) {
        list_.pickIndexValid = false;
        list_.pickIndexChanged.clear();
        return;
    }
    for (uint32_t i = begin; i < end; ++i) list_.pickIndexChanged.push_back(i);
}

const RenderItemIndex& Scene::PickIndex() {
    const std::vector<RenderItem>& items = renderList.items_;
    if (list_.pickIndexValid && list_.pickIndexReplacements == renderList.replacements_) {
        if (!list_.pickIndexChanged.empty()) {
            std::sort(list_.pickIndexChanged.begin(), list_.pickIndexChanged.end());
            list_.pickIndexChanged.erase(
                std::unique(list_.pickIndexChanged.begin(), list_.pickIndexChanged.end()),
                list_.pickIndexChanged.end());
            list_.pickIndexValid = list_.pickIndex.Update(items, list_.pickIndexChanged);
            list_.pickIndexChanged.clear();
        }
        if (list_.pickIndexValid) return list_.pickIndex;
    }
    list_.pickIndex.Build(items);
    list_.pickIndexValid = true;
    list_.pickIndexReplacements = renderList.replacements_;
    list_.pickIndexChanged.clear();
    return list_.pickIndex;
}

void Scene::MarkListChanged() {
    // Only a list that was clean when the first change came can be rebuilt from the records of
    // the changes; `dirty` set by hand before that means edits the Scene did not see.
    if (!dirty) list_.listTracked = true;
    dirty = true;
}

void Scene::MarkRelinked(ObjectKey key) {
    // The next rebuild reads every record anyway.
    if (list_.relistAll) return;
    // Every parent change is marked from the changed record itself, so the root that any record
    // walked since the last rebuild leads to is already recorded: a walk stops at one (never at
    // its own start, whose parent may just have changed), and a long chain arriving prim by prim
    // costs a step or two each instead of its whole depth.
    std::vector<ObjectKey> walked;
    bool known = false;
    auto record = objects.find(key);
    for (int depth = 0; record != objects.end() && depth < kMaxParentDepth; ++depth) {
        if (depth > 0 && list_.rootKnown.count(record->first) != 0) {
            known = true;
            break;
        }
        walked.push_back(record->first);
        if (record->second.parentKey == 0) {
            list_.relinkedRoots.push_back(record->first);
            known = true;
            break;
        }
        record = objects.find(record->second.parentKey);
    }
    if (known) list_.rootKnown.insert(walked.begin(), walked.end());
    // The records of changes are bounded: past the size of the scene, reading every record again
    // is no dearer.
    if (list_.relinkedRoots.size() > objects.size() + 64) {
        list_.relistAll = true;
        list_.relinkedRoots.clear();
        list_.rootKnown.clear();
    }
}

void Scene::MarkMoved(ObjectKey key) {
    if (list_.moveAll) return;
    list_.movedKeys.push_back(key);
    if (list_.movedKeys.size() > objects.size() + 64) {
        list_.moveAll = true;
        list_.movedKeys.clear();
    }
}

void Scene::MarkRefilled(ObjectKey key) {
    if (list_.refillAll) return;
    list_.refilledKeys.push_back(key);
    if (list_.refilledKeys.size() > objects.size() + 64) {
        list_.refillAll = true;
        list_.refilledKeys.clear();
    }
}

std::vector<AttachmentRenderItem> Scene::BuildAttachmentItems(
    ObjectKey avatarKey, const std::array<glm::vec3, avatar::kJointCount>& joints) const {
    std::vector<AttachmentRenderItem> items;
    const auto list = children.find(avatarKey);
    if (list == children.end()) return items;
    std::vector<WalkStep> stack;
    for (ObjectKey child : list->second) {
        const auto record = objects.find(child);
        if (record == objects.end()) continue;
        if (record->second.state == 0) continue;
        const uint8_t point = AttachmentPointFromState(record->second.state);
        if (IsHudPoint(point)) continue;
        const glm::vec3 at = joints[static_cast<size_t>(AttachmentPointJoint(point))];
        stack.push_back({child, avatarKey, glm::translate(glm::mat4(1.0f), at)});
    }
    WalkLinksets(objects, children, stack,
                 [&](const SceneObject& o, const WalkStep&, const glm::mat4& world) {
                     glm::vec3 scale = o.scale;
                     for (int axis = 0; axis < 3; ++axis) {
                         if (!(scale[axis] > 0.001f)) scale[axis] = 1.0f;
                     }
                     AttachmentRenderItem& item = items.emplace_back();
                     CopySurface(item, o);
                     item.hoverText = o.hoverText;
                     item.hoverColor = o.hoverColor;
                     item.modelMatrix = glm::scale(world, scale);
                 });
    return items;
}

std::vector<HudRenderItem> Scene::CollectHudAttachments(ObjectKey avatarKey) const {
    std::vector<HudRenderItem> items;
    const auto list = children.find(avatarKey);
    if (list == children.end()) return items;
    std::vector<WalkStep> stack;
    for (ObjectKey child : list->second) {
        const auto record = objects.find(child);
        if (record == objects.end()) continue;
        const uint8_t point = AttachmentPointFromState(record->second.state);
        if (IsHudPoint(point)) stack.push_back({child, avatarKey, glm::mat4(1.0f), point});
    }
    WalkLinksets(objects, children, stack,
                 [&](const SceneObject& o, const WalkStep& step, const glm::mat4& world) {
                     HudRenderItem& item = items.emplace_back();
                     CopySurface(item, o);
                     CopyShape(item, o);
                     item.attachmentPoint = step.point;
                     item.position = o.position;
                     item.rotation = NormalisedRotation(o.rotation);
                     item.hudMatrix = world;
                 });
    return items;
}

const SceneObject* Scene::FindObjectByKeyOrLocalId(ObjectKey key) const {
    return FindByKeyOrLocalId(objects, key);
}

glm::mat4 Scene::GetObjectWorldMatrix(ObjectKey key) const {
    const SceneObject* o = FindObjectByKeyOrLocalId(key);
    if (o == nullptr) return glm::mat4(1.0f);
    glm::mat4 world = LocalMatrix(*o);
    for (int depth = 0; o->parentKey != 0 && depth < kMaxParentDepth; ++depth) {
        o = FindObjectByKeyOrLocalId(o->parentKey);
        if (o == nullptr) break;
        world = LocalMatrix(*o) * world;
    }
    return world;
}

glm::mat4 Scene::GetAvatarWorldMatrix(ObjectKey key) const {
    const SceneObject* a = FindByKeyOrLocalId(avatars, key);
    if (a == nullptr) return glm::mat4(1.0f);
    // Avatar rotations are taken from x, y and z alone, with w completing the unit quaternion.
    const glm::quat& q = a->rotation;
    const float radicand = 1.0f - q.x * q.x - q.y * q.y - q.z * q.z;
    const float w = radicand > 0.0f ? std::sqrt(radicand) : 0.0f;
    const glm::quat rotation = NormalisedRotation(glm::quat(w, q.x, q.y, q.z));
    // The stored position is the avatar's centre; the matrix's origin is at its feet.
    const glm::mat4 local =
        glm::translate(glm::mat4(1.0f), a->position) * glm::mat4_cast(rotation) *
        glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -DefaultAvatarHalfHeight()));
    if (a->parentKey == 0) return local;
    return GetObjectWorldMatrix(a->parentKey) * local;
}

bool Scene::IsTouchable(ObjectKey key) const {
    const auto record = objects.find(key);
    if (record == objects.end()) return false;
    if (HasTouchFlags(record->second)) return true;
    if (record->second.parentKey == 0) return false;
    const auto parent = objects.find(record->second.parentKey);
    return parent != objects.end() && HasTouchFlags(parent->second);
}

ObjectRef Scene::GetLinksetRoot(ObjectKey key) const {
    auto record = objects.find(key);
    if (record == objects.end()) return {};
    for (int depth = 0; record->second.parentKey != 0 && depth < kMaxParentDepth; ++depth) {
        const auto parent = objects.find(record->second.parentKey);
        if (parent == objects.end()) break;
        record = parent;
    }
    const SceneObject& root = record->second;
    return {root.localId, root.regionIndex, root.compoundId, root.fullId};
}

void Scene::ExtrapolateMotion(float dt) {
    if (!(dt > 0.0f)) return;
    for (auto& [key, a] : avatars) {
        if (glm::dot(a.velocity, a.velocity) > kMinSpeedSquared) a.position += a.velocity * dt;
    }
    bool changed = false;
    for (auto& [key, o] : objects) {
        bool moved = false;
        if (glm::dot(o.velocity, o.velocity) > kMinSpeedSquared) {
            o.position += o.velocity * dt;
            moved = true;
        }
        const float rate = glm::length(o.angularVelocity);
        if (rate > kMinTurnRate) {
            const glm::vec3 axis = o.angularVelocity / rate;
            const float half = rate * dt * 0.5f;
            const glm::quat spin(std::cos(half), axis * std::sin(half));
            const glm::quat turned = spin * o.rotation;
            const float length = glm::length(turned);
            o.rotation = length > 0.0f ? turned / length : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
            moved = true;
        }
        if (moved) {
            MarkMoved(key);
            changed = true;
        }
    }
    if (changed) MarkListChanged();
}

}  // namespace kt
