/*
 * Turns simulator messages into object and avatar records kept in two maps, keyed by region index
 * in the upper 32 bits and local id in the lower. Three more maps share those keys: children lists
 * the records attached to a parent, attachmentPoints the points in use on it, and knownObjects the
 * keys of non-avatar records. A change of parent or key therefore has to reach both the record and
 * these maps. Unparented records store positions with the region offset added, parented ones
 * relative to their parent. Object changes are also marked so that the render list can follow
 * them.
 */
#include "world/scene.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <locale>
#include <optional>
#include <set>
#include <sstream>

#include "world/rotation.h"

namespace kt {

namespace {

// Log lines are built in the classic locale, whatever the process locale, and written whole.
std::ostringstream LogStream() {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    return out;
}

// Simulators and their decoders can hand over anything; what is stored stays finite, so neither
// the matrices nor the dead reckoning built on it can turn into NaN.
glm::quat FiniteRotationOrIdentity(const glm::quat& q) {
    if (std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w)) {
        return q;
    }
    return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
}

glm::vec3 FiniteOrZero(const glm::vec3& v) { return IsFinite(v) ? v : glm::vec3(0.0f); }

const Uuid& GrassTextureId() {
    static const Uuid id = Uuid::FromString("99bd60a2-3250-efc9-2e39-2fbcadefbecc");
    return id;
}

// Face 0 supplies the object's default texture and colour. Callers skip empty bytes, so an update
// without a texture entry keeps the look already stored.
void ApplyTextureEntry(SceneObject& o, const std::vector<uint8_t>& bytes) {
    o.textureEntry = msg::DecodeTextureEntry(bytes);
    o.defaultTexture = o.textureEntry->textureIds[0];
    o.defaultColor = o.textureEntry->colors[0];
}

// One line per local id and process for objects that show media on some face.
void LogMediaFaces(const SceneObject& o) {
    std::string faces;
    for (int face = 0; face < msg::kTextureEntryFaces; ++face) {
        if (o.textureEntry->media[static_cast<size_t>(face)] == 0) continue;
        if (!faces.empty()) faces += ",";
        faces += std::to_string(face);
    }
    static std::set<uint32_t> reported;  // main thread only
    // Faces are tested first so that an object without media is not recorded, and its line can
    // still appear if media is added later.
    if (faces.empty() || !reported.insert(o.localId).second) return;
    std::cout << "[Moap] localId=" + std::to_string(o.localId) + " media on face(s) " + faces +
                     "\n";
}

// Moves a position into the frame of a new root region lying at the given offset: with offset
// (256, 0), x = 300 becomes 44.
void Shift(SceneObject& o, float offsetX, float offsetY) {
    if (o.parentKey != 0) return;  // parented records are relative to their parent
    o.position.x -= offsetX;
    o.position.y -= offsetY;
}

// The parent key is rebuilt with the same region index, so links hold only when parent and child
// are rekeyed together.
void Rekey(SceneObject& o, uint32_t regionIndex) {
    o.regionIndex = regionIndex;
    o.compoundId = MakeObjectKey(regionIndex, o.localId);
    o.parentKey = o.parentLocalId != 0 ? MakeObjectKey(regionIndex, o.parentLocalId) : 0;
}

}  // namespace

void Scene::ApplyObjectUpdate(const msg::ObjectUpdateMsg& message, uint32_t regionIndex,
                              const glm::vec3& regionOffset) {
    for (const msg::ObjectUpdateEntry& entry : message.objects) {
        if (entry.pcode == kPcodeAvatar) {
            ApplyAvatarEntry(entry, regionIndex, regionOffset);
        } else {
            ApplyObjectEntry(entry, regionIndex, regionOffset);
        }
    }
    MarkListChanged();
}

void Scene::ApplyObjectEntry(const msg::ObjectUpdateEntry& entry, uint32_t regionIndex,
                             const glm::vec3& regionOffset) {
    const ObjectKey key = MakeObjectKey(regionIndex, entry.localId);
    const ObjectKey parentKey =
        entry.parentId != 0 ? MakeObjectKey(regionIndex, entry.parentId) : 0;
    knownObjects[key] = true;
    // The local id may have been an avatar's before. ApplyTerseUpdate looks among avatars first,
    // so a leftover record there would take this object's updates.
    avatars.erase(key);
    // A new record or a new parent changes the shape of linksets: the one it leaves and the one it
    // joins are walked again. Otherwise only this record's item changes.
    const auto known = objects.find(key);
    // Read before objects[key] below, which creates a missing record and would make every object
    // look known.
    const bool relinked = known == objects.end() || known->second.parentKey != parentKey;
    if (relinked && known != objects.end()) MarkRelinked(key);
    SceneObject& o = objects[key];

    o.localId = entry.localId;
    o.regionIndex = regionIndex;
    o.compoundId = key;
    if (!entry.fullId.IsNull()) o.fullId = entry.fullId;
    if (!entry.ownerId.IsNull()) o.ownerId = entry.ownerId;
    if (entry.pcode != 0) o.pcode = entry.pcode;
    // A relinked or unlinked prim leaves its former parent's list, or it would be drawn twice.
    if (o.parentKey != 0 && o.parentKey != parentKey) DropChild(o.parentKey, key);
    o.parentLocalId = entry.parentId;
    o.parentKey = parentKey;
    const glm::vec3& s = entry.scale;
    // One axis above 0.0001 is enough: (0.5, 0, 0) is stored, while (0, 0, 0) leaves the earlier
    // size.
    if (IsFinite(s) && (s.x > 0.0001f || s.y > 0.0001f || s.z > 0.0001f)) o.scale = s;

    const glm::vec3 position = parentKey != 0 ? entry.position : entry.position + regionOffset;
    if (IsFinite(position)) o.position = position;
    // A bad position keeps the last good one, but a bad velocity becomes zero, so the object rests
    // instead of drifting on.
    o.velocity = FiniteOrZero(entry.velocity);
    o.angularVelocity = FiniteOrZero(entry.angularVelocity);
    o.rotation = FiniteRotationOrIdentity(entry.rotation);

    if (!entry.meshId.IsNull()) o.meshId = entry.meshId;
    if (!entry.sculptId.IsNull()) {
        o.sculptId = entry.sculptId;
        o.sculptType = entry.sculptType;
    }
    if (entry.state != 0) o.state = entry.state;
    // From here to volume the fields are overwritten without a test, so an empty text clears the
    // hover text.
    o.clickAction = entry.clickAction;
    o.updateFlags = entry.updateFlags;
    o.hoverText = entry.text;
    o.hoverColor = entry.textColor;
    o.volume = entry.volume;
    if ((entry.textureAnim.mode & 0x1) != 0) o.textureAnim = entry.textureAnim;

    if (!entry.textureEntry.empty()) {
        ApplyTextureEntry(o, entry.textureEntry);
        LogMediaFaces(o);
    }
    // Tests the stored pcode, so it also holds for an entry that left pcode at 0. Grass with a
    // null texture on face 0 gets the built-in one, in white.
    if (o.pcode == kPcodeGrass && o.textureEntry->textureIds[0].IsNull()) {
        msg::DecodedTextureEntry& te = o.textureEntry.Edit();
        te.textureIds[0] = GrassTextureId();
        o.defaultTexture = GrassTextureId();
        te.colors[0] = glm::vec4(1.0f);
    }

    if (o.parentKey != 0) {
        // The parent need not have arrived yet: both maps are keyed by its id alone, so children
        // received first are in place when it appears.
        AddAttachmentPoint(o.parentKey, AttachmentPointFromState(o.state));
        AddChild(o.parentKey, key);
    }
    if (relinked) {
        MarkRelinked(key);
    } else {
        MarkMoved(key);
        MarkRefilled(key);
    }
}

// Replaces the avatar's record as a whole, unlike objects, which are merged field by field. Its
// attachments survive because they hang on the key and not on the record.
void Scene::ApplyAvatarEntry(const msg::ObjectUpdateEntry& entry, uint32_t regionIndex,
                             const glm::vec3& regionOffset) {
    // The agent's own avatar is taken from the root region only.
    if (regionIndex != 0 && !agentId.IsNull() && entry.fullId == agentId) return;
    const ObjectKey key = MakeObjectKey(regionIndex, entry.localId);
    const ObjectKey parentKey =
        entry.parentId != 0 ? MakeObjectKey(regionIndex, entry.parentId) : 0;

    // The same avatar under another key (a new local id, or another region): its attachments
    // follow it to the new key.
    ObjectKey oldKey = 0;
    for (const auto& [k, record] : avatars) {
        if (record.fullId == entry.fullId && k != key && k != 0) {
            oldKey = k;
            break;
        }
    }
    if (oldKey != 0) MigrateAttachments(oldKey, key, entry.localId);

    SceneObject fresh;
    // Looked up only after the migration, which erases from avatars. The old key's record is gone
    // by then, so an avatar under a new key starts from the defaults wherever the entry's scale or
    // position is not finite.
    const auto previous = avatars.find(key);
    if (previous != avatars.end()) {
        // Only what an update cannot express keeps the previous value.
        fresh.scale = previous->second.scale;
        fresh.position = previous->second.position;
    }
    fresh.localId = entry.localId;
    fresh.regionIndex = regionIndex;
    fresh.compoundId = key;
    fresh.fullId = entry.fullId;
    fresh.pcode = entry.pcode;
    fresh.parentLocalId = entry.parentId;
    fresh.parentKey = parentKey;
    if (IsFinite(entry.scale)) fresh.scale = entry.scale;
    const glm::vec3 position = parentKey != 0 ? entry.position : entry.position + regionOffset;
    if (IsFinite(position)) fresh.position = position;
    fresh.velocity = FiniteOrZero(entry.velocity);
    fresh.rotation = FiniteRotationOrIdentity(entry.rotation);
    fresh.firstName = entry.firstName;
    fresh.lastName = entry.lastName;
    fresh.title = entry.title;
    avatars[key] = std::move(fresh);
    knownObjects.erase(key);
}

void Scene::MigrateAttachments(ObjectKey oldKey, ObjectKey newKey, uint32_t newLocalId) {
    auto log = LogStream();
    log << "[Scene] Migrating attachments from old avatar compoundId=" << oldKey
        << " to new compoundId=" << newKey << " (localId=" << newLocalId << ")\n";
    std::cout << log.str();
    list_.relistAll = true;  // rare: a whole avatar's records change parent

    const auto list = children.find(oldKey);
    if (list != children.end()) {
        // The list is taken out and its entry erased before AddChild writes to children, so the
        // loop never walks a container it is changing.
        const std::vector<ObjectKey> moved = std::move(list->second);
        children.erase(list);
        for (ObjectKey child : moved) {
            AddChild(newKey, child);
            const auto record = objects.find(child);
            if (record != objects.end()) {
                // Record and list must name the same parent: ApplyObjectEntry compares this key to
                // decide whether the child was relinked, and uses it to find the list the child
                // has to leave.
                record->second.parentKey = newKey;
                record->second.parentLocalId = newLocalId;
            }
        }
    }
    const auto points = attachmentPoints.find(oldKey);
    if (points != attachmentPoints.end()) {
        attachmentPoints[newKey] = std::move(points->second);
        attachmentPoints.erase(oldKey);
    }
    avatars.erase(oldKey);
}

void Scene::ApplyTerseUpdate(const msg::TerseUpdateMsg& message, uint32_t regionIndex,
                             const glm::vec3& regionOffset) {
    for (const msg::TerseUpdateEntry& entry : message.objects) {
        const ObjectKey key = MakeObjectKey(regionIndex, entry.localId);
        const auto avatar = avatars.find(key);
        const bool isAvatar = avatar != avatars.end();
        SceneObject* record = isAvatar ? &avatar->second : nullptr;
        // Avatars are changed without a mark; only objects are reported as moved or refilled.
        if (!isAvatar) {
            const auto object = objects.find(key);
            if (object == objects.end()) continue;  // never creates a record
            record = &object->second;
            MarkMoved(key);
            if (!entry.textureEntry.empty()) MarkRefilled(key);
        }
        SceneObject& o = *record;
        // The stored parentKey decides the frame: a parented record's position is relative to its
        // parent, so adding the region offset would move it away.
        const glm::vec3 position =
            o.parentKey == 0 ? entry.position + regionOffset : entry.position;
        if (IsFinite(position)) o.position = position;
        o.velocity = FiniteOrZero(entry.velocity);
        o.angularVelocity = FiniteOrZero(entry.angularVelocity);
        if (entry.hasRotation) o.rotation = FiniteRotationOrIdentity(entry.rotation);
        // An avatar's look comes from its appearance, never from a TextureEntry here.
        if (!isAvatar && !entry.textureEntry.empty()) ApplyTextureEntry(o, entry.textureEntry);
    }
    MarkListChanged();
}

void Scene::RemoveObject(uint32_t localId, uint32_t regionIndex) {
    MarkListChanged();
    // A work list rather than recursion: a long chain cannot exhaust the stack, and the seen set
    // ends a loop that hostile parent data may have built.
    std::vector<ObjectKey> work{MakeObjectKey(regionIndex, localId)};
    std::set<ObjectKey> seen;
    while (!work.empty()) {
        const ObjectKey key = work.back();
        work.pop_back();
        if (!seen.insert(key).second) continue;

        const auto record = objects.find(key);
        // Found before anything above it is gone, or an ancestor removed earlier marked it.
        if (record != objects.end()) MarkRelinked(key);
        // A surviving parent of the first key must lose it. For keys reached through the work
        // list, the parent's list is normally erased already and DropChild finds nothing.
        if (record != objects.end() && record->second.parentKey != 0) {
            DropChild(record->second.parentKey, key);
        }
        avatars.erase(key);
        if (record != objects.end()) objects.erase(record);
        knownObjects.erase(key);

        const auto list = children.find(key);
        // If A has children B and C, and C has child D, they go in the order A, B, C, D.
        if (list != children.end()) {
            // Reversed, so the children go in list order like a depth-first removal.
            work.insert(work.end(), list->second.rbegin(), list->second.rend());
            children.erase(list);
        }
        attachmentPoints.erase(key);
    }
}

// Ids are gathered first because RemoveObject erases from both maps being walked. An id whose
// record already went along with its parent finds nothing left to remove.
void Scene::RemoveRegionObjects(uint32_t regionIndex) {
    std::vector<uint32_t> localIds;
    const auto collect = [&](const auto& records) {
        for (const auto& [key, record] : records) {
            if (static_cast<uint32_t>(key >> 32) == regionIndex) {
                localIds.push_back(static_cast<uint32_t>(key));
            }
        }
    };
    collect(objects);
    collect(avatars);
    for (uint32_t localId : localIds) RemoveObject(localId, regionIndex);
}

// Works on copies: what is to be kept is saved, the affected regions are emptied, and the copies
// are put back under new keys. With promotedSim 3, region 3 becomes 0 and 0 becomes 3, while
// region 5 keeps its keys and only shifts. With promotedSim 0, just the agent and its attachments
// are kept in the root region, and no neighbour is shifted or rekeyed.
void Scene::PromoteSimToRoot(uint32_t promotedSim, float offsetX, float offsetY, const Uuid& agent,
                             const glm::vec3& newAvatarPos) {
    {
        auto log = LogStream();
        log << "[Scene] PromoteSimToRoot: promotedSim=" << promotedSim << " offset=(" << offsetX
            << ", " << offsetY << ") newAvatarPos=(" << newAvatarPos.x << ", " << newAvatarPos.y
            << ", " << newAvatarPos.z << ")\n";
        std::cout << log.str();
    }

    // The agent's avatar, preferring its record in the promoted region, and its attachments.
    const SceneObject* agentRecord = nullptr;
    for (const auto& [key, record] : avatars) {
        if (!(record.fullId == agent)) continue;
        if (record.regionIndex == promotedSim) {
            agentRecord = &record;
            break;
        }
        if (agentRecord == nullptr) agentRecord = &record;
    }
    std::optional<SceneObject> agentAvatar;
    std::vector<uint8_t> savedPoints;
    std::vector<SceneObject> attachments;
    std::set<uint32_t> attachmentIds;
    if (agentRecord != nullptr) {
        // Copied because agentRecord points into avatars, and the removals below can destroy that
        // record.
        agentAvatar = *agentRecord;
        const auto points = attachmentPoints.find(agentRecord->compoundId);
        if (points != attachmentPoints.end()) savedPoints = points->second;
        const auto list = children.find(agentRecord->compoundId);
        if (list != children.end()) {
            for (ObjectKey child : list->second) {
                const auto record = objects.find(child);
                if (record == objects.end()) continue;
                attachments.push_back(record->second);
                attachmentIds.insert(record->second.localId);
            }
        }
    }

    std::vector<SceneObject> promoted, other, demoted, agentCopies;
    if (promotedSim != 0) {
        for (const auto& [key, record] : objects) {
            SceneObject copy = record;
            Shift(copy, offsetX, offsetY);
            if (record.regionIndex == promotedSim) {
                Rekey(copy, 0);
                promoted.push_back(std::move(copy));
            } else if (record.regionIndex != 0) {
                other.push_back(std::move(copy));
            } else if (attachmentIds.count(record.localId) == 0) {
                // The agent's attachments do not come here; they follow the avatar into the new
                // root instead of staying behind.
                Rekey(copy, promotedSim);
                demoted.push_back(std::move(copy));
            }
        }
        for (const auto& [key, record] : avatars) {
            if (!(record.fullId == agent) || record.regionIndex == promotedSim) continue;
            SceneObject copy = record;
            Shift(copy, offsetX, offsetY);
            if (record.regionIndex == 0) Rekey(copy, promotedSim);
            agentCopies.push_back(std::move(copy));
        }
    }

    // Has to come before any copy is put back: the two regions trade keys, so a later removal
    // would delete the new records.
    RemoveRegionObjects(0);
    if (promotedSim != 0) {
        RemoveRegionObjects(promotedSim);
        // Avatars of the remaining neighbours move with their objects; left alone they would
        // stand a region away from them until their next update.
        for (auto& [key, record] : avatars) {
            // The agent is skipped since its shifted copies overwrite these records at the end.
            if (record.regionIndex != 0 && !(record.fullId == agent)) {
                Shift(record, offsetX, offsetY);
            }
        }
    }

    if (agentAvatar) {
        SceneObject& a = *agentAvatar;
        // With the parent cleared below, this counts as a region position; a parentKey left in
        // place would make it relative to that parent.
        a.position = newAvatarPos;
        a.velocity = glm::vec3(0.0f);
        a.angularVelocity = glm::vec3(0.0f);
        a.regionIndex = 0;
        a.parentLocalId = 0;
        a.parentKey = 0;
        a.compoundId = MakeObjectKey(0, a.localId);
        const ObjectKey avatarKey = a.compoundId;
        const uint32_t avatarLocalId = a.localId;
        avatars[avatarKey] = std::move(a);
        if (!savedPoints.empty()) attachmentPoints[avatarKey] = savedPoints;
        for (SceneObject& attachment : attachments) {
            // Positions need no shift, being relative to the avatar; only the region and the keys
            // change.
            attachment.regionIndex = 0;
            attachment.compoundId = MakeObjectKey(0, attachment.localId);
            attachment.parentKey = avatarKey;
            attachment.parentLocalId = avatarLocalId;
            const ObjectKey key = attachment.compoundId;
            objects[key] = std::move(attachment);
            knownObjects[key] = true;
            AddChild(avatarKey, key);
        }
    }
    // The removals erased these regions' child lists, so they are rebuilt here from each record's
    // parentKey.
    for (auto* list : {&promoted, &demoted}) {
        for (SceneObject& record : *list) {
            const ObjectKey key = record.compoundId;
            const ObjectKey parent = record.parentKey;
            objects[key] = std::move(record);
            knownObjects[key] = true;
            // The agent's attachments were placed above already; listing them twice would draw
            // them twice.
            if (parent != 0) AddChild(parent, key);
        }
    }
    // These keep their keys, so only the shifted positions are new.
    for (SceneObject& record : other) objects[record.compoundId] = std::move(record);
    for (SceneObject& record : agentCopies) avatars[record.compoundId] = std::move(record);

    auto log = LogStream();
    log << "[Scene] PromoteSimToRoot complete: objects=" << objects.size()
        << " avatars=" << avatars.size() << "\n";
    std::cout << log.str();
    list_.relistAll = true;  // every record was rekeyed
    MarkListChanged();
}

// Gives the root region's record when there is one, otherwise the first found, and null when the
// id is unknown. The pointer leads into avatars and dies with the record.
SceneObject* Scene::FindAvatar(const Uuid& id) {
    SceneObject* anyRegion = nullptr;
    for (auto& [key, record] : avatars) {
        if (!(record.fullId == id)) continue;
        if (record.regionIndex == 0) return &record;
        if (anyRegion == nullptr) anyRegion = &record;
    }
    return anyRegion;
}

// Builds the owner table first so that one walk over objects serves the whole batch. Owners go to
// a field of their own, which ApplyObjectEntry does not overwrite.
void Scene::ApplyObjectProperties(const std::vector<msg::ObjectPropertiesMsg>& properties) {
    std::map<Uuid, Uuid> owners;  // object id -> owner, the last entry of an id winning
    for (const msg::ObjectPropertiesMsg& entry : properties) {
        if (!entry.objectId.IsNull() && !entry.ownerId.IsNull()) {
            owners[entry.objectId] = entry.ownerId;
        }
    }
    if (owners.empty()) return;
    bool changed = false;
    for (auto& [key, record] : objects) {
        const auto owner = owners.find(record.fullId);
        if (owner == owners.end() || record.propertiesOwnerId == owner->second) continue;
        record.propertiesOwnerId = owner->second;
        MarkRefilled(key);  // render items carry the owner picking reports
        changed = true;
    }
    if (changed) MarkListChanged();
}

// The null test matters: while agentId is null, an object without an owner would otherwise compare
// equal to it.
bool Scene::IsOwnedByAgent(ObjectKey key) const {
    const auto record = objects.find(key);
    return record != objects.end() && !agentId.IsNull() &&
           PreferredOwner(record->second) == agentId;
}

const Uuid& PreferredOwner(const SceneObject& object) {
    return object.propertiesOwnerId.IsNull() ? object.ownerId : object.propertiesOwnerId;
}

// Creates the list when needed and keeps arrival order. A child already present is not added
// again, since repeated updates of the same object each call this.
void Scene::AddChild(ObjectKey parent, ObjectKey child) {
    std::vector<ObjectKey>& list = children[parent];
    if (std::find(list.begin(), list.end(), child) == list.end()) list.push_back(child);
}

void Scene::DropChild(ObjectKey parent, ObjectKey child) {
    const auto list = children.find(parent);
    if (list == children.end()) return;
    std::erase(list->second, child);
    // An empty list is not kept, so an entry in children means at least one child.
    if (list->second.empty()) children.erase(list);
}

void Scene::AddAttachmentPoint(ObjectKey parent, uint8_t point) {
    // Readers only ask whether a point is present, so each is kept once instead of once per update.
    std::vector<uint8_t>& points = attachmentPoints[parent];
    // Updates with points 5, 6 and 5 leave 5 and 6.
    if (std::find(points.begin(), points.end(), point) == points.end()) points.push_back(point);
}

}  // namespace kt
