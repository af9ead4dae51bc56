#pragma once
// From SDL's events to the interface: the key mapping, the modifier bits and whether a text
// field has the keyboard. The two pumps themselves are Window::PollEvents and
// Window::PumpUiEvents (render/window.h), defined in event_pump.cpp.

#include <SDL_keyboard.h>

#include "rml/input.h"

namespace kt::ui {

class UiManager;

// The interface's key for an SDL key; KI_UNKNOWN (0) for keys the interface is not told of.
Rml::Input::KeyIdentifier SdlKeyToRmlKey(SDL_Keycode key);
// Ctrl 1, Shift 2, Alt 4, the system key 8 (either side of each).
int RmlModifiers(SDL_Keymod mods);
// The interface's mouse button for an SDL button: left 0, right 1, middle 2, -1 for others.
int RmlMouseButton(uint8_t sdlButton);
// True when the focused element, or one of its ancestors, is an input, textarea or select.
bool IsTextFieldFocused(const UiManager& ui);

}  // namespace kt::ui
