/*
 * Turns one frame's input into camera motion and then into the agent state handed to the circuits.
 * The camera stage finds the own avatar and moves the camera around it; the agent stage reads that
 * camera, updates flight, packs the control flags and gives position, axes and heading to the root
 * and neighbour circuits. The stages share the LoopState and the session's agentHeading, which
 * both may write: the camera stage when a seat lock ends, the agent stage when keys turn the
 * avatar.
 */
#include "app/agent_update.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "app/gizmo_stage.h"
#include "app/picking_stage.h"
#include "session/session_state.h"
#include "world/picking.h"

namespace kt::app {

namespace {

constexpr float kFlightHoldSeconds = 0.5f;
constexpr int kJumpHoldMinFrames = 4;  // more than this many frames of held jump
constexpr int64_t kInputLogIntervalNs = 2'000'000'000;

const char* Bit(bool value) { return value ? "1" : "0"; }

}  // namespace

void UpdateFlight(FlightState& flight, const InputState& input, float dt, std::ostream& log) {
    if (input.toggleFly) {
        flight.flying = !flight.flying;
        log << "Flight mode: " << (flight.flying ? "ON" : "OFF") << " (toggled)\n";
    }
    if (input.up) {
        flight.jumpHoldSeconds += dt;
        flight.jumpHoldFrames += 1;
        // The frame count keeps one long frame from starting flight: a single dt of 0.6 s passes
        // the time limit, but at least five held frames are needed as well.
        if (!flight.flying && flight.jumpHoldSeconds >= kFlightHoldSeconds &&
            flight.jumpHoldFrames > kJumpHoldMinFrames) {
            flight.flying = true;
            log << "Flight mode: ON (held jump)\n";
        }
    } else {
        flight.jumpHoldSeconds = 0.0f;
        flight.jumpHoldFrames = 0;
    }
    // Short presses while flying add up: the seconds are not reset on release.
    if (flight.flying && input.down) {
        flight.downHoldSeconds += dt;
        // Two presses of 0.3 s sum to 0.6 s, so the second one ends flight. Clearing the sum here
        // makes the next flight start from zero.
        if (flight.downHoldSeconds >= kFlightHoldSeconds) {
            flight.flying = false;
            flight.downHoldSeconds = 0.0f;
            log << "Flight mode: OFF (held down)\n";
        }
    }
}

// Flying with forward and up held gives 0x2000 | 0x1 | 0x10 = 0x2011. Opposite keys held together
// set both of their bits; nothing cancels here. Left and right set no bit while unseated, because
// RunAgentStage turns the heading for them instead.
uint32_t BuildControlFlags(const InputState& input, bool flying, bool seated, bool standUp) {
    uint32_t flags = 0;
    if (flying) flags |= kControlFly;
    if (input.forward) flags |= kControlAtPositive;
    if (input.back) flags |= kControlAtNegative;
    if (input.up) flags |= kControlUpPositive;
    if (input.down) flags |= kControlUpNegative;
    if (seated) {
        if (standUp) flags |= kControlStandUp;
        if (input.left) flags |= kControlYawPositive;
        if (input.right) flags |= kControlYawNegative;
    }
    return flags;
}

float AgentFarDistance(const settings::AppSettings& settings) {
    const float distance = settings.graphics.renderDistance;
    // 128 is raised to 512 and 1024 stays 1024. The finite test matters for positive infinity,
    // which std::max would let through.
    return std::isfinite(distance) ? std::max(512.0f, distance) : 512.0f;
}

void RunCameraStage(LoopState& loop) {
    session::SessionState& s = loop.session;
    Camera& camera = s.camera;
    const InputState& input = loop.input;
    SceneObject* self = s.scene.FindAvatar(s.loginResponse.agentId);
    loop.ownAvatarPresent = self != nullptr;
    loop.ownAvatarLocalId = self ? self->localId : 0;
    if (self) {
        const glm::vec3 avatarPos = glm::vec3(s.scene.GetAvatarWorldMatrix(self->compoundId)[3]);
        bool allowKeyTurn = false;
        if (self->parentLocalId != 0) {
            const glm::vec3 x = glm::vec3(s.scene.GetObjectWorldMatrix(self->parentKey)[0]);
            // A seat whose x axis points almost straight up or down has no usable compass
            // direction, so the lock is left as it was. An x axis of (0, 1) locks the heading at
            // 90 degrees.
            if (std::hypot(x.x, x.y) > 1e-4f) {
                camera.SetHeadingLock(true, glm::degrees(std::atan2(x.y, x.x)));
            }
        } else {
            // Runs once, on the first unseated frame, while the seat's lock is still set. The
            // heading takes the camera's yaw, so the avatar faces where the camera looks.
            if (camera.headingLocked) {
                camera.SetHeadingLock(false, 0.0f);
                camera.pitch = -10.0f;
                s.agentHeading = camera.yaw;
            }
            allowKeyTurn = true;
        }
        if (input.orbitStart) {
            const PickResult hit =
                PickWorldObject(s.scene, camera, input.clickX, input.clickY, loop.drawableWidth,
                                loop.drawableHeight, DecodedMeshLookup(loop), 0.0f, false);
            // A miss keeps any earlier focus, and the follow camera goes on using that point
            // instead of the avatar.
            if (hit.hit) {
                camera.focusPoint = hit.position;
                camera.hasFocus = true;
            }
        }
        camera.UpdateFollow(input, camera.hasFocus ? camera.focusPoint : avatarPos, loop.dt,
                            allowKeyTurn);
    } else {
        camera.UpdateFreeFly(input, loop.dt);
    }
    if (input.escape) {
        // Comes after the camera update, so the reset has the last word over this frame's
        // movement.
        camera.Reset(s.agentHeading);
        LeaveEdit(loop);
    }
}

void RunAgentStage(LoopState& loop) {
    session::SessionState& s = loop.session;
    const InputState& input = loop.input;
    const Camera& camera = s.camera;
    const glm::vec3 forward = camera.GetForward();
    const glm::vec3 right = camera.GetRight();
    const glm::vec3 up = camera.GetUp();

    // Must precede BuildControlFlags so that a change of flight mode reaches the fly bit in the
    // same frame.
    UpdateFlight(loop.flight, input, loop.dt, std::cout);

    const SceneObject* self = s.scene.FindAvatar(s.loginResponse.agentId);
    const bool seated = self && self->parentLocalId != 0;
    const uint32_t flags =
        BuildControlFlags(input, loop.flight.flying, seated, loop.standUpRequested);
    // The request lasts for one set of flags and is dropped even when the avatar was not seated.
    loop.standUpRequested = false;
    loop.controlFlags = flags;

    // At 120 degrees per second, a frame of 0.05 s turns the avatar by 6 degrees. The heading is
    // not wrapped here.
    if (!seated && !input.orbitDrag) {
        if (input.left) s.agentHeading += kKeyTurnRate * loop.dt;
        if (input.right) s.agentHeading -= kKeyTurnRate * loop.dt;
    }
    const float far = AgentFarDistance(s.settings);
    const glm::vec3 position = camera.position;
    // A NaN or infinite camera position gives no circuit a new state this frame; the input log
    // below still runs.
    if (std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z)) {
        s.rootCircuit.SetAgentUpdateState(position, forward, -right, up, far, flags,
                                          s.agentHeading);
        for (auto& [handle, region] : s.neighbors) {
            if (!region || !region->circuit) continue;
            // The position is made relative to the neighbour: camera x 300 with offsetX 256
            // becomes 44. The flags passed are 0, so only the root circuit carries the movement
            // controls.
            const glm::vec3 centre(position.x - region->offsetX, position.y - region->offsetY,
                                   position.z);
            region->circuit->SetAgentUpdateState(centre, forward, -right, up, far, 0,
                                                 s.agentHeading);
        }
    }

    if (loop.frameTime - loop.lastInputLog > kInputLogIntervalNs) {
        loop.lastInputLog = loop.frameTime;
        // std::hex stays in force on a stream, so std::dec is restored after the flags for later
        // numbers.
        std::cout << "Input: W=" << Bit(input.forward) << " S=" << Bit(input.back)
                  << " A=" << Bit(input.left) << " D=" << Bit(input.right)
                  << " Space=" << Bit(input.up) << " Ctrl=" << Bit(input.down)
                  << " mouseLook=" << Bit(input.orbitDrag) << " | camera pos=(" << position.x
                  << ", " << position.y << ", " << position.z << ") controlFlags=0x" << std::hex
                  << flags << std::dec << "\n";
    }
}

}  // namespace kt::app
