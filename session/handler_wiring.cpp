/*
 * Connects the root circuit to the session by giving its message callbacks small lambdas that pass
 * the message and the session state on to free functions. The lambdas hold `state` by reference
 * and sit in a circuit that is itself a member of that state, so the SessionState must neither
 * move nor end while the circuit can still call them.
 */
#include "session/handler_wiring.h"

#include "msg/object_messages.h"
#include "msg/region_messages.h"
#include "msg/session_decoders.h"
#include "msg/session_messages.h"
#include "session/arrival.h"
#include "session/circuit_callbacks.h"
#include "session/crossing.h"
#include "session/neighbors.h"
#include "session/object_handlers.h"
#include "session/parcel_media.h"
#include "session/region_handlers.h"
#include "session/session_state.h"
#include "session/social_wiring.h"
#include "session/teleport.h"

namespace kt::session {

// onEnableSimulator, onCrossedRegion, onTeleportProgress, onTeleportFinish and onParcelProperties
// are also called by DispatchEvent for events from the queue. Leaving one of them unassigned
// therefore silences both routes, since the dispatcher skips empty members.
void WireRootCircuit(SessionState& state) {
    InstallCircuitCallbacks(state);
    msg::Circuit& c = state.rootCircuit;
    c.onRegionHandshake = [&state](const msg::RegionHandshakeMsg& m) {
        OnRegionHandshake(state, m);
    };
    c.onLayerData = [&state](const msg::LayerDataMsg& m) { OnLayerData(state, m); };
    c.onSimulatorViewerTime = [&state](const msg::SimulatorViewerTimeMsg& m) {
        OnSimulatorViewerTime(state, m);
    };
    c.onAgentMovementComplete = [&state](const msg::AgentMovementCompleteMsg& m) {
        OnAgentMovementComplete(state, m);
    };
    c.onEnableSimulator = [&state](const msg::EnableSimulatorMsg& m) {
        OnEnableSimulator(state, m);
    };
    c.onCrossedRegion = [&state](const msg::CrossedRegionMsg& m) { OnCrossedRegion(state, m); };
    c.onTeleportProgress = [&state](const msg::TeleportProgressMsg& m) {
        OnTeleportProgress(state, m);
    };
    c.onTeleportFailed = [&state](const msg::TeleportFailedMsg& m) { OnTeleportFailed(state, m); };
    c.onTeleportFinish = [&state](const msg::TeleportFinishMsg& m) { OnTeleportFinish(state, m); };
    c.onTeleportLocal = [&state](const msg::TeleportLocalMsg& m) { OnTeleportLocal(state, m); };
    c.onMapBlockReply = [&state](const msg::MapBlockReplyMsg& m) { OnMapBlockReply(state, m); };
    // Captures nothing, unlike its neighbours: this handler works from the message alone.
    c.onAvatarSitResponse = [](const msg::AvatarSitResponseMsg& m) { OnAvatarSitResponse(m); };
    c.onParcelProperties = [&state](const msg::ParcelPropertiesMsg& m) {
        OnParcelProperties(state, m);
    };
    c.onParcelMediaUpdate = [&state](const msg::ParcelMediaUpdateMsg& m) {
        OnParcelMediaUpdate(state, m);
    };
    WireObjectHandlers(state);
    WireSocialHandlers(state);
}

}  // namespace kt::session
