#pragma once

// The camera stage (the own avatar, the camera controller and its target, Esc) and the agent
// stage (flight, the AgentUpdate control flags, the body heading and the state each circuit
// sends with its next AgentUpdate).

#include <cstdint>
#include <ostream>

#include "app/main_loop.h"
#include "core/settings.h"
#include "world/input_state.h"

namespace kt::app {

// AgentUpdate control bits.
inline constexpr uint32_t kControlAtPositive = 0x1;
inline constexpr uint32_t kControlAtNegative = 0x2;
inline constexpr uint32_t kControlUpPositive = 0x10;
inline constexpr uint32_t kControlUpNegative = 0x20;
inline constexpr uint32_t kControlYawPositive = 0x100;
inline constexpr uint32_t kControlYawNegative = 0x200;
inline constexpr uint32_t kControlFly = 0x2000;
inline constexpr uint32_t kControlStandUp = 0x10000;

// Degrees per second that A and D turn a walking avatar.
inline constexpr float kKeyTurnRate = 120.0f;

// Toggle, held jump and held down as one frame changes them; writes the flight log lines.
void UpdateFlight(FlightState& flight, const InputState& input, float dt, std::ostream& log);

// The frame's control flags: movement and fly always, stand-up and yaw only while seated.
uint32_t BuildControlFlags(const InputState& input, bool flying, bool seated, bool standUp);

// The draw distance AgentUpdate carries: at least 512 m.
float AgentFarDistance(const settings::AppSettings& settings);

// Step 12: follow the own avatar (seat lock, Alt-click focus) or fly free; Esc resets the
// camera and leaves edit.
void RunCameraStage(LoopState& loop);

// Step 17: flight, flags, heading, the AgentUpdate state of the root and every neighbour
// circuit, and the input log every 2 s.
void RunAgentStage(LoopState& loop);

}  // namespace kt::app
