#include "session/avatar_bodies.h"

#include <iostream>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "render/renderer.h"
#include "render/skinned_pipelines.h"
#include "render/vulkan_context.h"
#include "session/session_state.h"

namespace kt::session {

// Baked ids arrive as head, upper, lower, eyes, skirt, hair, left arm, left leg, aux 1..3.
const std::array<BodySlot, 11> kBodySlots = {{
    {"AvatarHead", 0, {220, 185, 160}},
    {"AvatarUpper", 1, {210, 175, 150}},
    {"AvatarLower", 2, {195, 160, 140}},
    {"AvatarHair", 5, {60, 45, 35}},
    {"AvatarEyes", 3, {64, 122, 166}},
    {"AvatarAux1", 8, {220, 185, 160}},
    {"AvatarSkirt", 4, {220, 185, 160}},
    {"AvatarLeftArm", 6, {220, 185, 160}},
    {"AvatarLeftLeg", 7, {220, 185, 160}},
    {"AvatarAux2", 9, {220, 185, 160}},
    {"AvatarAux3", 10, {220, 185, 160}},
}};

namespace {

bool HasGpu(const SessionState& state) {
    return state.vulkan != nullptr && state.skinnedPipeline != nullptr;
}

bool CreateFallback(render::VulkanContext& ctx, render::Texture& texture, const BodySlot& slot) {
    const uint8_t rgb[3] = {slot.fallback.r, slot.fallback.g, slot.fallback.b};
    return texture.CreateFromRGB8(ctx, rgb, 1, 1, slot.name);
}

// What a slot should show next: a decoded image that arrived, the fallback colour (null id),
// or what it shows now.
struct SlotChange {
    bool change = false;
    Uuid id;
    const DecodedImage* image = nullptr;
};

// Waits for the device once per update, before the first GPU object is freed.
class DeviceIdle {
public:
    explicit DeviceIdle(SessionState& state) : state_(state) {}
    void Wait() {
        if (waited_ || state_.vulkan == nullptr) return;
        vkDeviceWaitIdle(state_.vulkan->device);
        waited_ = true;
    }

private:
    SessionState& state_;
    bool waited_ = false;
};

// Builds the new body: changed slots get new textures, the others move over from `old`. The
// old body keeps what was replaced. False (nothing changed) when a texture or the set could
// not be made.
bool BuildBody(SessionState& state, AvatarBodyTextures* old, const std::array<SlotChange, 11>& plan,
               AvatarBodyTextures& built) {
    render::VulkanContext& ctx = *state.vulkan;
    std::array<bool, 11> fresh{};
    bool ok = true;
    for (size_t s = 0; s < kBodySlots.size() && ok; ++s) {
        const BodySlot& slot = kBodySlots[s];
        if (old != nullptr && !plan[s].change) continue;
        fresh[s] = true;
        built.shownIds[s] = plan[s].id;
        const DecodedImage* image = plan[s].image;
        if (image != nullptr &&
            built.textures[s].CreateFromRGBA8(ctx, image->rgba.data(), image->width, image->height,
                                              slot.name)) {
            continue;
        }
        // An image that cannot be uploaded leaves the slot in its fallback colour.
        built.shownIds[s] = Uuid();
        ok = CreateFallback(ctx, built.textures[s], slot);
    }
    render::TextureBindings bindings;
    if (ok) {
        for (size_t s = 0; s < kBodySlots.size(); ++s) {
            const render::Texture& t = fresh[s] ? built.textures[s] : old->textures[s];
            bindings[s] = {t.view, t.sampler};
        }
        built.descriptorSet = state.skinnedPipeline->AllocateTextureDescriptorSet(ctx, bindings);
        ok = built.descriptorSet != VK_NULL_HANDLE;
    }
    if (!ok) {
        for (size_t s = 0; s < kBodySlots.size(); ++s) {
            if (fresh[s]) built.textures[s].Destroy(ctx);
        }
        return false;
    }
    if (old != nullptr) {
        for (size_t s = 0; s < kBodySlots.size(); ++s) {
            if (fresh[s]) continue;
            built.textures[s] = std::exchange(old->textures[s], render::Texture());
            built.shownIds[s] = old->shownIds[s];
        }
    }
    return true;
}

template <typename V>
void EraseRegionKeys(std::map<ObjectKey, V>& map, uint32_t regionIndex) {
    std::erase_if(map, [regionIndex](const auto& entry) {
        return static_cast<uint32_t>(entry.first >> 32) == regionIndex;
    });
}

}  // namespace

void AvatarMaps::Rekey(uint32_t promoted) {
    RekeyObjectMap(avatarBodyTextures, promoted);
    RekeyObjectMap(playingAnimations, promoted);
    RekeyObjectMap(avatarShapes, promoted);
    RekeyObjectMap(bodyBakedIds, promoted);
}

void AvatarMaps::EraseRegion(uint32_t regionIndex) {
    EraseRegionKeys(avatarBodyTextures, regionIndex);
    EraseRegionKeys(playingAnimations, regionIndex);
    EraseRegionKeys(avatarShapes, regionIndex);
    EraseRegionKeys(bodyBakedIds, regionIndex);
}

void DestroyAvatarBody(SessionState& state, AvatarBodyTextures& body) {
    if (state.vulkan != nullptr) {
        for (render::Texture& texture : body.textures) texture.Destroy(*state.vulkan);
        if (state.skinnedPipeline != nullptr) {
            state.skinnedPipeline->FreeTextureDescriptorSet(*state.vulkan, body.descriptorSet);
        }
    }
    body.descriptorSet = VK_NULL_HANDLE;
    body.shownIds = {};
}

void UpdateAvatarBodies(SessionState& state, size_t maxResults) {
    if (!HasGpu(state)) {
        // Nothing can show them; taking them keeps the mesh workers from waiting on the list.
        state.assetWorkers.TakeBakedResults(maxResults);
        return;
    }
    AvatarMaps& maps = state.avatarMaps;
    DeviceIdle idle(state);

    std::map<Uuid, DecodedImage> arrived;
    for (TextureResult& result : state.assetWorkers.TakeBakedResults(maxResults)) {
        arrived[result.textureId] = std::move(result.image);
    }

    for (auto it = maps.bodyBakedIds.begin(); it != maps.bodyBakedIds.end();) {
        const ObjectKey key = it->first;
        const std::array<Uuid, 11>& wanted = it->second;
        if (!state.scene.avatars.count(key)) {
            // The avatar left (a teleport or a region drop): forget what its body was for.
            auto body = maps.avatarBodyTextures.find(key);
            if (body != maps.avatarBodyTextures.end()) {
                idle.Wait();
                DestroyAvatarBody(state, body->second);
                maps.avatarBodyTextures.erase(body);
            }
            it = maps.bodyBakedIds.erase(it);
            continue;
        }
        ++it;
        auto body = maps.avatarBodyTextures.find(key);
        AvatarBodyTextures* old = body != maps.avatarBodyTextures.end() ? &body->second : nullptr;
        std::array<SlotChange, 11> plan{};
        bool any = old == nullptr;
        for (size_t s = 0; s < kBodySlots.size(); ++s) {
            const Uuid& id = wanted[kBodySlots[s].bakedIndex];
            auto image = arrived.find(id);
            if (image != arrived.end()) {
                plan[s] = {true, id, &image->second};
            } else if (old != nullptr && !old->shownIds[s].IsNull() && old->shownIds[s] != id) {
                plan[s] = {true, Uuid(), nullptr};  // the appearance changed: fallback first
            }
            any = any || (old != nullptr && plan[s].change);
        }
        if (!any) continue;
        AvatarBodyTextures built;
        if (!BuildBody(state, old, plan, built)) continue;
        if (old != nullptr) {
            idle.Wait();
            DestroyAvatarBody(state, *old);
            *old = std::move(built);
        } else {
            maps.avatarBodyTextures.emplace(key, std::move(built));
            std::cout << "  proxy body textures ready for localId=" << static_cast<uint32_t>(key)
                      << "\n";
        }
    }

    // A decoded image is not kept: an avatar that needs the same baked texture later asks the
    // workers again (from the disk cache).
    if (!arrived.empty()) {
        std::lock_guard<std::mutex> lock(state.assetWorkers.bakedQueueMutex);
        for (const auto& [id, image] : arrived) state.assetWorkers.requestedBakedIds.erase(id);
    }
}

}  // namespace kt::session
