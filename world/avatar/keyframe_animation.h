#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "world/avatar/skeleton.h"

namespace kt::avatar {

struct RotationKey {
    float time = 0.0f;                           // seconds
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};  // as decoded, not normalised
};

struct PositionKey {
    float time = 0.0f;     // seconds
    glm::vec3 position{};  // metres, added to the joint's bind offset in the parent's frame
};

struct AnimationJoint {
    std::string name;  // as stored
    int32_t priority = 0;
    std::vector<RotationKey> rotationKeys;  // file order, neither sorted nor de-duplicated
    std::vector<PositionKey> positionKeys;
};

// A decoded keyframe asset. Priorities and ease times are carried for the caller; the sampler
// does not read them.
struct DecodedAnimation {
    bool valid = false;  // a decode succeeded with at least one joint
    int32_t priority = 0;
    float duration = 0.0f;
    float loopIn = 0.0f;
    float loopOut = 0.0f;
    bool loop = false;
    float easeIn = 0.0f;
    float easeOut = 0.0f;
    std::vector<AnimationJoint> joints;  // file order
};

// Per-avatar shape: a joint's scale is 1 plus its delta per axis; offsets are added to the
// joint's bind offset. All zeros is the default shape.
struct JointShapeDeltas {
    std::array<glm::vec3, kJointCount> scaleDeltas{};
    std::array<glm::vec3, kJointCount> offsets{};
};

using JointPositions = std::array<glm::vec3, kJointCount>;
using JointMatrices = std::array<glm::mat4, kJointCount>;

// Decodes one keyframe asset (version 1.0). Never throws: a null, short or malformed buffer gives
// a result whose `valid` is false, with one line on standard output for a wrong version or a
// malformed body. Safe on any thread.
DecodedAnimation DecodeAnimation(const uint8_t* data, size_t size);

// The joint's rotation at time t: slerp between the surrounding keys along the shorter arc.
// Outside the keys' range the first or last key is returned as stored.
glm::quat SlerpRotationKeys(const AnimationJoint& joint, float t);

// Model-space matrix of every joint at time t (seconds since the animation started), on the bind
// positions of ComputeSkeletonJointPositions and the avatar's shape.
JointMatrices SampleAnimation(const DecodedAnimation& animation, float t,
                              const JointPositions& bindPositions, const JointShapeDeltas& shape);

// The joint matrices used to place attachments; the same as SampleAnimation.
JointMatrices ComputeJointWorldMatrices(const DecodedAnimation& animation, float t,
                                        const JointPositions& bindPositions,
                                        const JointShapeDeltas& shape);

// Per joint, SampleAnimation's matrix times the inverse bind translation: a vertex in the bind
// pose's model space, multiplied by matrix i, lands where joint i carries it.
JointMatrices ComputeSkinningMatrices(const DecodedAnimation& animation, float t,
                                      const JointPositions& bindPositions,
                                      const JointShapeDeltas& shape);

}  // namespace kt::avatar
