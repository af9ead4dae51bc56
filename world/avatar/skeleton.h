#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace kt::avatar {

constexpr int kJointCount = 133;
constexpr int kCollisionVolumeCount = 26;

// The position of a joint in kSkeletonJoints (0 to 132). Where joints and collision volumes share
// one number space, 133 + i names collision volume i. -1 means no joint.
enum BoneIndex : int32_t { kNoJoint = -1 };

constexpr BoneIndex kPelvisJoint = BoneIndex(0);
constexpr BoneIndex kChestJoint = BoneIndex(6);
constexpr BoneIndex kHeadJoint = BoneIndex(8);

// Frame of the offsets: +X forward (the eyes lie at +X), +Y to the avatar's left, +Z up.
struct SkeletonJoint {
    const char* name;
    BoneIndex parent;  // always below the joint's own index; -1 only for the root
    glm::vec3 offset;  // bind position relative to the parent, metres
};

struct CollisionVolume {
    const char* name;           // upper case
    BoneIndex joint;            // the joint the volume hangs from
    glm::vec3 position;         // relative to that joint, metres
    glm::vec3 rotationDegrees;  // Euler angles about X, Y and Z
    glm::vec3 scale;
};

// Parents come before their children, so one pass in table order visits a parent first.
extern const SkeletonJoint kSkeletonJoints[kJointCount];
// Row i is number 133 + i.
extern const CollisionVolume kCollisionVolumes[kCollisionVolumeCount];

// Bytes 'A'..'Z' lowered; every other byte, including those above 127, unchanged.
std::string ToLowerAscii(const std::string& text);

// Lower-cased joint names plus their aliases. Callers use the process-wide copy through
// BoneIndexByName; this builds a fresh one.
std::unordered_map<std::string, int> BuildBoneAliasMap();

// The process-wide alias map, built on first use (thread-safe) and read-only afterwards.
const std::unordered_map<std::string, int>& BoneAliasMap();

// Case-insensitive lookup of a joint name or alias; -1 when unknown.
int BoneIndexByName(const std::string& name);

// Maps any joint name found in a rigged mesh's skin to a joint by exact name, then by keywords;
// always 0 to 132. Its keyword rules are deliberately loose: a name containing "r_" anywhere,
// such as "l_upper_arm", counts as right-sided.
int ResolveJointName(const std::string& name);

// The volume's matrix relative to its joint: translate x Rz x Ry x Rx x scale.
glm::mat4 CollisionVolumeMatrix(const CollisionVolume& volume);

// True when the name equals a volume's name ignoring case; then number = 133 + row and local is
// that row's matrix. False leaves both outputs untouched.
bool FindCollisionVolume(const std::string& name, int& number, glm::mat4& local);

// The joint list of a base mesh whose skin uses the given joints: a depth-first walk of the
// skeleton from the root, children in table order, writing for each used joint its parent (0 for
// the root, and only when the list does not already end with it) and then the joint.
std::vector<BoneIndex> BuildJointRenderOrder(const std::unordered_set<int>& used);

}  // namespace kt::avatar
