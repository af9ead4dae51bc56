/*
 * Turns avatar appearance and animation messages into the records from which the avatars are
 * drawn, and drops those records when avatars, regions or the session's peers go. Messages name
 * their sender by UUID, while the records in avatarMaps are keyed by region index and local id, so
 * each handler looks the sender up in the scene first. Messages are also stored by sender id,
 * because one may arrive before the object update that creates its avatar; ApplyAvatarObjectUpdate
 * then applies the stored appearance. Baked textures and animation assets are only queued here,
 * and the asset workers fetch them.
 */
#include "session/avatar_handlers.h"

#include <atomic>
#include <exception>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>

#include "core/log_text.h"
#include "msg/texture_ids.h"
#include "session/avatar_bodies.h"
#include "session/avatar_shape.h"
#include "session/session_state.h"
#include "world/avatar/skeleton.h"

namespace kt::session {

namespace {

// Indexed by position among the baked ids, not by kBodySlots: hair is 5 here but the fourth body
// slot there.
const char* const kSlotNames[6] = {"Head", "Upper", "Lower", "Eyes", "Skirt", "Hair"};

// The classic locale keeps the decimal point a point; a global locale with decimal commas would
// blur into the separators.
std::string Vec(const glm::vec3& v) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << v.x << "," << v.y << "," << v.z;
    return out.str();
}

// An avatar is marked as logged only once its shape has changes, so a neutral first shape does not
// use up its one log entry.
void LogShapeOnce(SessionState& state, ObjectKey key, const AvatarShape& shape, size_t paramBytes) {
    AvatarHandlerState& avatars = state.avatarHandlers;
    if (avatars.shapeLogged.count(key) || !ShapeHasChanges(shape)) return;
    avatars.shapeLogged.insert(key);
    std::string name;
    auto it = state.scene.avatars.find(key);
    if (it != state.scene.avatars.end()) name = it->second.firstName + " " + it->second.lastName;
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "[ShapeDiag] computed per-bone shape distortion (localId=" << static_cast<uint32_t>(key)
        << ", name=\"" << SanitizeLogText(name) << "\", numParamBytes=" << paramBytes
        << ", knownParamCount=" << kVisualParamCount << "):\n";
    for (int j = 0; j < avatar::kJointCount; ++j) {
        if (shape.scaleDeltas[j] == glm::vec3(0.0f) && shape.offsets[j] == glm::vec3(0.0f))
            continue;
        out << "  " << avatar::kSkeletonJoints[j].name << " scale+=(" << Vec(shape.scaleDeltas[j])
            << ") offset+=(" << Vec(shape.offsets[j]) << ")\n";
    }
    std::cout << out.str() << std::flush;
}

}  // namespace

// The shape is recomputed and stored on each call, but baked textures are queued only for a new
// key or a changed id list.
void ComputeShapeDistortion(SessionState& state, ObjectKey key,
                            const msg::DecodedAvatarAppearance& appearance) {
    const AvatarShape shape = BuildBoneShapeMap(appearance.visualParams);
    state.avatarMaps.avatarShapes[key] = shape;
    LogShapeOnce(state, key, shape, appearance.visualParams.size());
    // The body is rebuilt only when its baked textures change; the main loop builds it with the
    // fallback colours and swaps each slot's image in once the workers bring it.
    auto [it, isNew] = state.avatarMaps.bodyBakedIds.try_emplace(key, appearance.bakedTextureIds);
    // try_emplace leaves an existing entry untouched, so here it->second still holds the previous
    // ids. A new entry already equals the appearance, hence the isNew test: without it a first
    // appearance would return before queueing anything.
    if (!isNew && it->second == appearance.bakedTextureIds) return;
    it->second = appearance.bakedTextureIds;
    for (const Uuid& id : appearance.bakedTextureIds) state.assetWorkers.QueueBaked(id);
}

// With no appearance cached, the avatar gets a neutral one, since UpdateAvatarBodies builds bodies
// only for keys in bodyBakedIds.
void ApplyAvatarObjectUpdate(SessionState& state, ObjectKey key, const Uuid& fullId) {
    auto cached = state.avatarHandlers.cachedAppearances.find(fullId);
    if (cached != state.avatarHandlers.cachedAppearances.end()) {
        ComputeShapeDistortion(state, key, cached->second);
        return;
    }
    // An existing record stays as it is; the neutral appearance would overwrite its shape and
    // baked ids.
    if (state.avatarMaps.bodyBakedIds.count(key)) return;
    msg::DecodedAvatarAppearance neutral;
    neutral.senderId = fullId;
    ComputeShapeDistortion(state, key, neutral);
}

// waitForDevice runs only when there is a body to destroy, and before its textures and set are
// freed. The appearance cached by sender id stays, so an avatar that returns can get its look
// back.
void ForgetAvatar(SessionState& state, ObjectKey key, const std::function<void()>& waitForDevice) {
    AvatarMaps& maps = state.avatarMaps;
    auto body = maps.avatarBodyTextures.find(key);
    if (body != maps.avatarBodyTextures.end()) {
        waitForDevice();
        DestroyAvatarBody(state, body->second);
        maps.avatarBodyTextures.erase(body);
    }
    maps.playingAnimations.erase(key);
    maps.avatarShapes.erase(key);
    // If this entry stayed while the avatar was still in the scene, the next UpdateAvatarBodies
    // would build the body again.
    state.avatarMaps.bodyBakedIds.erase(key);
}

// Ids are found through the scene, so call this before the avatars and objects are removed from
// it; keys no longer there are skipped.
void ForgetPeerRecords(SessionState& state, const std::set<ObjectKey>& keys) {
    for (ObjectKey key : keys) {
        Uuid id;
        if (auto avatar = state.scene.avatars.find(key); avatar != state.scene.avatars.end()) {
            id = avatar->second.fullId;
            state.avatarHandlers.cachedAppearances.erase(id);
            state.avatarHandlers.pendingAnimations.erase(id);
        } else if (auto object = state.scene.objects.find(key);
                   object != state.scene.objects.end()) {
            id = object->second.fullId;
        } else {
            continue;
        }
        state.objectPropertiesCache.erase(id);
    }
}

void ForgetRegionPeerRecords(SessionState& state, uint32_t regionIndex) {
    std::set<ObjectKey> keys;
    // The region index is the upper half of the key: 0x0000000200000007 is local id 7 in region 2.
    const auto inRegion = [regionIndex](ObjectKey key) {
        return static_cast<uint32_t>(key >> 32) == regionIndex;
    };
    for (const auto& [key, avatar] : state.scene.avatars)
        if (inRegion(key)) keys.insert(key);
    for (const auto& [key, object] : state.scene.objects)
        if (inRegion(key)) keys.insert(key);
    ForgetPeerRecords(state, keys);
}

void ClearPeerRecords(SessionState& state) {
    state.avatarHandlers.cachedAppearances.clear();
    state.avatarHandlers.pendingAnimations.clear();
    state.objectPropertiesCache.clear();
}

void OnAvatarAppearance(SessionState& state, std::span<const uint8_t> body) {
    msg::DecodedAvatarAppearance appearance;
    try {
        appearance = msg::DecodeAvatarAppearance(body);
    } catch (const std::exception& e) {
        // Dropped; logged once, so a burst of bad appearances does not add a line each.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true)) {
            std::cout << "AvatarAppearance: truncated/malformed body (" << e.what() << ")\n";
        }
        return;
    }
    std::ostringstream log;
    log << "AvatarAppearance: sender=" << appearance.senderId.ToString() << "\n";
    for (int slot = 0; slot < 6; ++slot) {
        const Uuid& id = appearance.bakedTextureIds[slot];
        log << "  " << kSlotNames[slot] << "=" << id.ToString()
            << (id == msg::SkippedTextureId ? " [NOT BAKED]" : "") << (id.IsNull() ? " [NULL]" : "")
            << "\n";
    }
    // Stored before the scene look-up, so an appearance that comes too early is still there for
    // ApplyAvatarObjectUpdate.
    state.avatarHandlers.cachedAppearances.Set(appearance.senderId, appearance);
    std::cout << log.str();
    SceneObject* avatar = state.scene.FindAvatar(appearance.senderId);
    if (avatar == nullptr) {
        std::cout << "  (no matching scene object seen yet, cached appearance for when object "
                     "update arrives)\n";
        return;
    }
    ComputeShapeDistortion(state, MakeObjectKey(avatar->regionIndex, avatar->localId), appearance);
}

void OnAvatarAnimation(SessionState& state, const msg::AvatarAnimationMsg& message) {
    AvatarHandlerState& avatars = state.avatarHandlers;
    std::cout << "AvatarAnimation: sender=" << message.senderId.ToString()
              << " animCount=" << message.animations.size() << "\n";
    avatars.pendingAnimations.Set(message.senderId, message);
    SceneObject* avatar = state.scene.FindAvatar(message.senderId);
    if (avatar == nullptr) {
        std::cout << "  (no matching scene object seen yet for sender "
                  << message.senderId.ToString() << " - stored as pending)\n";
        return;
    }
    const ObjectKey key = MakeObjectKey(avatar->regionIndex, avatar->localId);
    const uint32_t localId = static_cast<uint32_t>(key);
    // An empty list means nothing plays any more, so the record goes.
    if (message.animations.empty()) {
        state.avatarMaps.playingAnimations.erase(key);
        return;
    }
    const msg::AnimationEntry* chosen = &message.animations[0];
    // The highest sequence id wins and a tie keeps the earlier entry: 4, 9, 9 picks the second.
    for (const msg::AnimationEntry& entry : message.animations) {
        if (entry.sequenceId > chosen->sequenceId) chosen = &entry;
    }
    std::cout << "  localId=" << localId << " playing animId=" << chosen->animId.ToString()
              << " seq=" << chosen->sequenceId << "\n";
    auto playing = state.avatarMaps.playingAnimations.find(key);
    if (playing == state.avatarMaps.playingAnimations.end()) {
        PlayingAnimation record;
        record.current = chosen->animId;
        // Seconds since sessionStart on the steady clock, which changes to the system time do not
        // move.
        record.startTime =
            std::chrono::duration<float>(std::chrono::steady_clock::now() - avatars.sessionStart)
                .count();
        state.avatarMaps.playingAnimations.emplace(key, record);
    } else if (playing->second.current != chosen->animId) {
        // The current animation is not cut off here; the new one replaces whatever was waiting in
        // next.
        playing->second.next = chosen->animId;
    }
    // Returning before QueueAnimation leaves these ids unrequested, so a later message can still
    // queue them once there is a URL.
    if (state.viewerAssetUrl.empty()) return;
    // Every listed animation is queued, not just the chosen one. QueueAnimation refuses ids
    // already requested, so repeated messages add neither downloads nor log lines.
    for (const msg::AnimationEntry& entry : message.animations) {
        if (avatars.decodedAnimations.count(entry.animId)) continue;
        if (!state.assetWorkers.QueueAnimation(entry.animId)) continue;
        std::cout << "Queued animation asset " << entry.animId.ToString()
                  << " (seq=" << entry.sequenceId << ") for localId=" << localId << "\n";
    }
}

}  // namespace kt::session
