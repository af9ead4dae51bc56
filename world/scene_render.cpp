#include "world/scene.h"

#include <cmath>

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

// T(position) * R(rotation): a record's placement relative to its parent, without scale.
glm::mat4 LocalMatrix(const SceneObject& o) {
    return glm::translate(glm::mat4(1.0f), o.position) *
           glm::mat4_cast(NormalisedRotation(o.rotation));
}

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

// Filled in place: an item carries 45 faces of texture parameters, so every copy counts.
void FillRenderItem(RenderItem& item, const SceneObject& o, const glm::mat4& world) {
    CopySurface(item, o);
    CopyShape(item, o);
    item.regionIndex = o.regionIndex;
    item.compoundId = o.compoundId;
    item.parentKey = o.parentKey;
    item.pcode = o.pcode;
    item.hoverText = o.hoverText;
    item.hoverColor = o.hoverColor;
    item.worldMatrix = world;
}

// One pending prim of a tree walk: the key, the parent it must still name, the parent's matrix.
struct WalkStep {
    ObjectKey key;
    ObjectKey parent;
    glm::mat4 parentMatrix;
    uint8_t point = 0;
};

// Walks linksets depth first from the steps on `stack`: each record still under the parent it
// was listed with is visited with its world matrix (parent x LocalMatrix), then its children
// are walked under it. A key listed under a parent it no longer names belongs to another
// linkset now and is passed over.
template <typename Visit>
void WalkLinksets(const std::map<ObjectKey, SceneObject>& objects,
                  const std::map<ObjectKey, std::vector<ObjectKey>>& children,
                  std::vector<WalkStep>& stack, const Visit& visit) {
    while (!stack.empty()) {
        const WalkStep step = stack.back();
        stack.pop_back();
        const auto record = objects.find(step.key);
        if (record == objects.end() || record->second.parentKey != step.parent) continue;
        const glm::mat4 world = step.parentMatrix * LocalMatrix(record->second);
        visit(record->second, step, world);
        const auto list = children.find(step.key);
        if (list == children.end()) continue;
        for (ObjectKey child : list->second) stack.push_back({child, step.key, world, step.point});
    }
}

// The record under `key`, else the first one whose local id is the key's low 32 bits.
const SceneObject* FindByKeyOrLocalId(const std::map<ObjectKey, SceneObject>& records,
                                      ObjectKey key) {
    const auto record = records.find(key);
    if (record != records.end()) return &record->second;
    const uint32_t localId = static_cast<uint32_t>(key);
    for (const auto& [k, o] : records) {
        if (o.localId == localId) return &o;
    }
    return nullptr;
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

const std::vector<RenderItem>& Scene::RebuildRenderList() {
    if (!dirty) return renderList;
    dirty = false;
    renderList.clear();
    renderList.reserve(objects.size());
    std::vector<WalkStep> stack;
    for (const auto& [key, record] : objects) {
        if (record.parentKey == 0) stack.push_back({key, 0, glm::mat4(1.0f)});
    }
    WalkLinksets(objects, children, stack,
                 [&](const SceneObject& o, const WalkStep&, const glm::mat4& world) {
                     FillRenderItem(renderList.emplace_back(), o, world);
                 });
    return renderList;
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
        if (glm::dot(o.velocity, o.velocity) > kMinSpeedSquared) {
            o.position += o.velocity * dt;
            changed = true;
        }
        const float rate = glm::length(o.angularVelocity);
        if (rate > kMinTurnRate) {
            const glm::vec3 axis = o.angularVelocity / rate;
            const float half = rate * dt * 0.5f;
            const glm::quat spin(std::cos(half), axis * std::sin(half));
            const glm::quat turned = spin * o.rotation;
            const float length = glm::length(turned);
            o.rotation = length > 0.0f ? turned / length : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
            changed = true;
        }
    }
    if (changed) dirty = true;
}

}  // namespace kt
