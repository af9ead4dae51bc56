#pragma once

// The per-frame input record that the window's event pump fills and the main loop, the camera and
// the editing stages read. Held fields follow the key state; one-shot fields are set by an event
// and cleared by the pump at the start of the next frame.

#include <cstdint>

namespace kt {

struct InputState {
    bool forward = false;     // held: W or Up
    bool back = false;        // held: S or Down
    bool left = false;        // held: A or Left
    bool right = false;       // held: D or Right
    bool up = false;          // held: Space, E or Page Up
    bool down = false;        // held: C, Page Down or left Ctrl
    bool toggleFly = false;   // one-shot: F or Home
    bool flipCamera = false;  // one-shot: V
    bool focusChat = false;   // one-shot: Return or keypad Enter without Ctrl or Shift, or Ctrl+H
    bool toggleHitBoxes = false;  // one-shot: Ctrl+Shift+B
    int32_t timeOfDayKey = -1;  // one-shot: -1 none; 0..4 Ctrl or Shift with a digit; 5 with D or Y
    bool orbitDrag = false;     // held: an Alt+left-button drag is in progress
    float mouseDeltaX = 0.0f;   // relative motion summed during the orbit drag this frame
    float mouseDeltaY = 0.0f;
    float wheel = 0.0f;       // wheel y of the last wheel event the user interface did not take
    bool leftClick = false;   // one-shot: left press outside the user interface without Alt
    bool rightClick = false;  // one-shot: right press outside the user interface
    bool orbitStart = false;  // one-shot: an orbit drag began this frame
    bool leftHeld = false;    // left button down since a left click
    int32_t clickX = 0;       // window position of the last press outside the user interface
    int32_t clickY = 0;
    int32_t mouseX = 0;  // last pointer position
    int32_t mouseY = 0;
    bool alt = false;  // modifier state
    bool ctrl = false;
    bool shift = false;
    bool escape = false;  // one-shot: Esc outside text fields
};

}  // namespace kt
