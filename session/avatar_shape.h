#pragma once

// An avatar's body proportions: the visual-parameter bytes of its appearance turned into per-joint
// scale and offset changes of the built-in skeleton.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "world/avatar/keyframe_animation.h"

namespace kt::session {

// Per-joint changes from visual parameters; all zero is a neutral body.
using AvatarShape = avatar::JointShapeDeltas;

// One known visual parameter: the n-th byte of an appearance belongs to the n-th entry.
struct VisualParam {
    int32_t id;
    float minimum;
    float maximum;
};

// One joint a parameter moves: value x scale is added to the joint's scale change and value x
// offset to its offset change.
struct BoneEffect {
    int32_t paramId;
    int32_t joint;  // skeleton index
    glm::vec3 scale;
    glm::vec3 offset;
};

inline constexpr size_t kVisualParamCount = 253;

// The 253 known parameters in ascending id order, built once (thread-safe) on first use.
const std::vector<VisualParam>& GetVisualParamTable();
// The 54 joint effects, built once on first use.
const std::vector<BoneEffect>& GetBoneEffectTable();

// The shape the bytes give: byte i (of the first 253) is mapped onto entry i's range; bytes past
// the 253rd are ignored, missing ones change nothing.
AvatarShape BuildBoneShapeMap(const std::vector<uint8_t>& visualParamBytes);

// True when some joint of the shape changes.
bool ShapeHasChanges(const AvatarShape& shape);

}  // namespace kt::session
