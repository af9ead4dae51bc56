#pragma once

// Per-avatar records the avatar handlers keep, keyed by `ObjectKey` like the scene: a crossing
// re-keys them with the scene, a teleport empties them.

#include <vulkan/vulkan.h>

#include <array>
#include <map>

#include "core/uuid.h"
#include "render/texture.h"
#include "world/avatar/keyframe_animation.h"
#include "world/scene.h"

namespace kt::session {

// The eleven baked body textures of one avatar and the set that binds them.
struct AvatarBodyTextures {
    std::array<render::Texture, 11> textures;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    // The baked id each slot shows; null while it shows its fallback colour.
    std::array<Uuid, 11> shownIds{};
};

// The animation one avatar plays.
struct PlayingAnimation {
    Uuid current;
    float startTime = 0.0f;  // seconds since the session's start when `current` was set
    Uuid next;               // replaces `current` once decoded; null when none
};

struct AvatarMaps {
    std::map<ObjectKey, AvatarBodyTextures> avatarBodyTextures;
    std::map<ObjectKey, PlayingAnimation> playingAnimations;
    std::map<ObjectKey, avatar::JointShapeDeltas> avatarShapes;
    // The baked ids each avatar's body should show (its last appearance).
    std::map<ObjectKey, std::array<Uuid, 11>> bodyBakedIds;

    // Re-keys every map for a crossing that makes region `promoted` the root.
    void Rekey(uint32_t promoted);
    // Erases every record of one region; the caller has destroyed its bodies.
    void EraseRegion(uint32_t regionIndex);

    size_t EntryCount() const {
        return avatarBodyTextures.size() + playingAnimations.size() + avatarShapes.size();
    }
};

}  // namespace kt::session
