// ObjectUpdate, KillObject, AvatarAppearance and AvatarAnimation bodies through the session's
// handlers without a GPU, one session across inputs: the queues stay within their caps, hold no
// null or "not baked" id, and every avatar shape stays finite.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "msg/object_messages.h"
#include "msg/object_update.h"
#include "msg/texture_ids.h"
#include "msg/update_decoders.h"
#include "session/avatar_handlers.h"
#include "session/object_handlers.h"
#include "session/session_state.h"

namespace {

// Built on first use and kept for the whole run, so what one input puts in the queues and avatar
// maps is still there for the next. A failure can therefore depend on the inputs that ran before
// it.
kt::session::SessionState& Session() {
    static kt::session::SessionState* state = [] {
        auto* s = new kt::session::SessionState();
        s->assetUrls.SetAssetCapabilityUrls("http://127.0.0.1:1/t", "http://127.0.0.1:1/m");
        s->viewerAssetUrl = "http://127.0.0.1:1/a";
        return s;
    }();
    return *state;
}

// Aborts in any build, where assert would vanish under NDEBUG.
void Require(bool holds) {
    if (!holds) std::abort();
}

bool Fetchable(const kt::Uuid& id) { return !id.IsNull() && id != kt::msg::SkippedTextureId; }

void Check(kt::session::SessionState& state) {
    kt::session::AssetWorkers& w = state.assetWorkers;
    Require(w.meshRequestQueue.size() <= kt::session::kMaxQueuedAssetRequests);
    Require(w.sculptRequestQueue.size() <= kt::session::kMaxQueuedAssetRequests);
    Require(w.animRequestQueue.size() <= kt::session::kMaxQueuedAssetRequests);
    Require(w.bakedRequestQueue.size() <= kt::session::kMaxQueuedAssetRequests);
    for (const auto& r : w.meshRequestQueue) {
        // A request may carry a mesh, a texture or both, so one fetchable id is enough here.
        Require(Fetchable(r.meshId) || Fetchable(r.textureId));
        // A null mesh id is fine beside a texture, but the skipped id is not: a request with that
        // mesh id and a good texture passes the line above and stops here.
        Require(r.meshId.IsNull() || r.meshId != kt::msg::SkippedTextureId);
    }
    for (const auto& r : w.sculptRequestQueue) Require(!r.sculptId.IsNull());
    for (const auto& id : w.animRequestQueue) Require(!id.IsNull());
    for (const auto& id : w.bakedRequestQueue)
        Require(kt::session::AssetWorkers::IsFetchableTexture(id));
    for (const auto& [key, shape] : state.avatarMaps.avatarShapes) {
        for (int j = 0; j < kt::avatar::kJointCount; ++j) {
            for (int a = 0; a < 3; ++a) {
                // isfinite refuses NaN as well as both infinities.
                Require(std::isfinite(shape.scaleDeltas[j][a]) &&
                        std::isfinite(shape.offsets[j][a]));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return kt::fuzzing::QuietStdout(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The selector byte must exist; a one-byte input is still valid and gives the handler an empty
    // body.
    if (size < 1) return 0;
    kt::session::SessionState& state = Session();
    const std::span<const uint8_t> body(data + 1, size - 1);
    // The remainder spreads all byte values over the four messages: 5 % 4 is 1, a kill message.
    switch (data[0] % 4) {
        case 0:
            kt::fuzzing::DecodeOrReaderError(
                [&](std::span<const uint8_t> b) {
                    // Decoding is the handler's argument, so a body that throws while decoding
                    // leaves the session untouched.
                    kt::session::OnObjectUpdate(state, kt::msg::DecodeObjectUpdateMsg(b));
                },
                body);
            break;
        case 1:
            kt::fuzzing::DecodeOrReaderError(
                [&](std::span<const uint8_t> b) {
                    kt::session::OnKillObject(state, kt::msg::DecodeKillObjectMsg(b));
                },
                body);
            break;
        case 2:
            // This handler takes the raw bytes, unlike the other three, which get a decoded
            // message.
            kt::session::OnAvatarAppearance(state, body);
            break;
        default:
            // Called without the wrapper, so an exception from this decoder would end the run.
            kt::session::OnAvatarAnimation(state, kt::msg::DecodeAvatarAnimationMsg(body));
            break;
    }
    Check(state);
    return 0;
}
