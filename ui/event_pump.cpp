/*
 * Drains SDL's event queue and shares each event out between the RmlUi interface and the world.
 * PollEvents is the in-world pump: it resets the one-shot fields of InputState, then shows keys,
 * buttons, motion and wheel to the UiManager and lets text focus or hover decide whether the world
 * gets them as well. PumpUiEvents serves the login screen and feeds just the interface and the
 * quit flag. Held state such as movement, leftHeld and orbitDrag carries over between calls until
 * a release, a focused text field or a loss of window focus clears it.
 */
#include "ui/event_pump.h"

#include <SDL.h>

#include <cstdio>

#include "render/window.h"
#include "ui/floater.h"
#include "ui/ui_manager.h"
#include "world/input_state.h"

namespace kt::ui {

// Works by offset inside ranges that run without gaps in both enumerations, and by the switch for
// the rest. For example SDLK_c lies 2 after SDLK_a, so it becomes KI_A + 2, which is KI_C.
Rml::Input::KeyIdentifier SdlKeyToRmlKey(SDL_Keycode key) {
    using namespace Rml::Input;
    if (key >= SDLK_0 && key <= SDLK_9) return static_cast<KeyIdentifier>(KI_0 + (key - SDLK_0));
    if (key >= SDLK_a && key <= SDLK_z) return static_cast<KeyIdentifier>(KI_A + (key - SDLK_a));
    // Keypad 0 is left to the switch because SDL numbers it after keypad 9, not before keypad 1,
    // so it does not fit this offset.
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9)
        return static_cast<KeyIdentifier>(KI_NUMPAD1 + (key - SDLK_KP_1));
    switch (key) {
        case SDLK_BACKSPACE:
            return KI_BACK;
        case SDLK_TAB:
            return KI_TAB;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return KI_RETURN;
        case SDLK_ESCAPE:
            return KI_ESCAPE;
        case SDLK_SPACE:
            return KI_SPACE;
        case SDLK_DELETE:
            return KI_DELETE;
        case SDLK_HOME:
            return KI_HOME;
        case SDLK_END:
            return KI_END;
        case SDLK_LEFT:
            return KI_LEFT;
        case SDLK_UP:
            return KI_UP;
        case SDLK_RIGHT:
            return KI_RIGHT;
        case SDLK_DOWN:
            return KI_DOWN;
        case SDLK_KP_0:
            return KI_NUMPAD0;
        // Keys that end here, such as Page Up, are still seen by the world: WorldKey reads the SDL
        // key itself and not this mapping.
        default:
            return KI_UNKNOWN;
    }
}

// Each KMOD mask covers the left and the right key, so a test for any common bit is enough. Ctrl
// with Shift gives 1 | 2 = 3.
int RmlModifiers(SDL_Keymod mods) {
    int bits = 0;
    if (mods & KMOD_CTRL) bits |= Rml::Input::KM_CTRL;
    if (mods & KMOD_SHIFT) bits |= Rml::Input::KM_SHIFT;
    if (mods & KMOD_ALT) bits |= Rml::Input::KM_ALT;
    if (mods & KMOD_GUI) bits |= Rml::Input::KM_META;
    return bits;
}

// The two libraries order the buttons differently: SDL counts left 1, middle 2, right 3.
// Subtracting 1 would therefore swap middle and right, hence the explicit cases.
int RmlMouseButton(uint8_t sdlButton) {
    switch (sdlButton) {
        case SDL_BUTTON_LEFT:
            return 0;
        case SDL_BUTTON_RIGHT:
            return 1;
        case SDL_BUTTON_MIDDLE:
            return 2;
        default:
            return -1;
    }
}

bool IsTextFieldFocused(const UiManager& ui) {
    const Rml::Context* context = ui.GetContext();
    if (!context) return false;
    // Focus may rest on an element nested inside the field, so the ancestors are checked too. With
    // no focused element the loop does not run and the answer is false.
    for (const Rml::Element* e = context->GetFocusElement(); e; e = e->GetParentNode()) {
        const std::string& tag = e->GetTagName();
        if (tag == "input" || tag == "textarea" || tag == "select") return true;
    }
    return false;
}

namespace {

// Needed whenever the key releases may not reach WorldKey, as when a text field takes the keyboard
// or the window loses focus. Without it a direction would stay held and the movement would go on.
void ClearHeldMovement(InputState& input) {
    input.forward = input.back = input.left = input.right = input.up = input.down = false;
}

// Reads the modifier state as it is now, not as it was recorded in an event.
void SampleModifiers(InputState& input) {
    const SDL_Keymod mods = SDL_GetModState();
    input.alt = (mods & KMOD_ALT) != 0;
    input.ctrl = (mods & KMOD_CTRL) != 0;
    input.shift = (mods & KMOD_SHIFT) != 0;
}

int CurrentModifiers() { return RmlModifiers(SDL_GetModState()); }

// Called on every release of a mapped button and on loss of focus, also when no orbit is running,
// so it must stay harmless to repeat.
void EndOrbit(InputState& input) {
    input.orbitDrag = false;
    SDL_SetRelativeMouseMode(SDL_FALSE);
}

// The world's share of a key outside text fields.
void WorldKey(const SDL_KeyboardEvent& key, InputState& input) {
    const bool isDown = key.type == SDL_KEYDOWN;
    const SDL_Keycode sym = key.keysym.sym;
    const bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
    const bool shift = (key.keysym.mod & KMOD_SHIFT) != 0;
    if (isDown) {
        // Tested before the time-of-day chords, which accept Ctrl and Shift together as well.
        // Ctrl+3 or Shift+3 stores 3, while D and Y both store 5.
        if (ctrl && shift && sym == SDLK_b) {
            input.toggleHitBoxes = true;
        } else if (ctrl || shift) {
            if (sym >= SDLK_0 && sym <= SDLK_4)
                input.timeOfDayKey = static_cast<int32_t>(sym - SDLK_0);
            if (sym == SDLK_d || sym == SDLK_y) input.timeOfDayKey = 5;
        }
    }
    // Movement keys copy isDown, so the release clears what the press set. The other actions react
    // to the press alone and leave their flag untouched on release.
    switch (sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            if (isDown && !ctrl && !shift) input.focusChat = true;
            break;
        case SDLK_ESCAPE:
            if (isDown) input.escape = true;
            break;
        case SDLK_SPACE:
        case SDLK_e:
        case SDLK_PAGEUP:
            input.up = isDown;
            break;
        case SDLK_a:
        case SDLK_LEFT:
            input.left = isDown;
            break;
        case SDLK_c:
        case SDLK_PAGEDOWN:
        case SDLK_LCTRL:
            input.down = isDown;
            break;
        case SDLK_d:
        case SDLK_RIGHT:
            input.right = isDown;
            break;
        case SDLK_f:
        case SDLK_HOME:
            if (isDown) input.toggleFly = true;
            break;
        case SDLK_h:
            if (isDown && ctrl) input.focusChat = true;
            break;
        case SDLK_s:
        case SDLK_DOWN:
            input.back = isDown;
            break;
        case SDLK_v:
            if (isDown) input.flipCamera = true;
            break;
        case SDLK_w:
        case SDLK_UP:
            input.forward = isDown;
            break;
        default:
            break;
    }
}

// Offers the key to the interface first and passes it to WorldKey only if no text field had the
// keyboard before or has it afterwards. Both moments matter, because handling the key can move the
// focus.
void KeyEvent(const SDL_KeyboardEvent& key, InputState& input, UiManager& ui) {
    const bool isDown = key.type == SDL_KEYDOWN;
    // A key pressed while a field has the keyboard is the field's even when the field lets go of
    // the keyboard on it: Return that sends a chat line must not also ask to focus chat again.
    const bool fieldHadKeyboard = isDown && IsTextFieldFocused(ui);
    const Rml::Input::KeyIdentifier mapped = SdlKeyToRmlKey(key.keysym.sym);
    // The modifiers come from the event itself, so they match the moment of the key press even
    // when the queue is drained later.
    const int mods = RmlModifiers(static_cast<SDL_Keymod>(key.keysym.mod));
    if (mapped != Rml::Input::KI_UNKNOWN) {
        if (isDown)
            ui.ProcessKeyDown(mapped, mods);
        else
            ui.ProcessKeyUp(mapped, mods);
    }
    // SDL sends no text event for Return, so the newline is supplied here, after the key down that
    // a handler may want to act on first.
    if (isDown && (key.keysym.sym == SDLK_RETURN || key.keysym.sym == SDLK_KP_ENTER))
        ui.ProcessTextInput("\n");
    // The second test covers releases and a field that gained focus while this very key was being
    // handled.
    if (fieldHadKeyboard || IsTextFieldFocused(ui)) {
        ClearHeldMovement(input);
        // Escape leaves the field and goes no further: input.escape stays unset because of the
        // return below. The focus is read again since the field may have given it up already.
        if (isDown && key.keysym.sym == SDLK_ESCAPE) {
            if (Rml::Element* focused = ui.GetContext()->GetFocusElement()) focused->Blur();
        }
        return;
    }
    WorldKey(key, input);
}

// A press is judged on the hover under the press position: when the interface last saw the
// pointer elsewhere (no motion came before the press), it is told of the position first.
void MoveToPress(UiManager& ui, int x, int y, int mods) {
    const Rml::Context* context = ui.GetContext();
    if (!context) return;
    const Rml::Vector2i last = context->MousePosition();
    if (last.x != x || last.y != y) ui.ProcessMouseMove(x, y, mods);
}

// Tells the interface of the press in any case, but starts a world click or an orbit only if the
// pointer was not over the interface. Buttons without a mapping are dropped before anything
// changes.
void ButtonDown(const SDL_MouseButtonEvent& button, InputState& input, UiManager& ui) {
    const int rmlButton = RmlMouseButton(button.button);
    if (rmlButton < 0) return;
    SampleModifiers(input);
    const int mods = CurrentModifiers();
    MoveToPress(ui, button.x, button.y, mods);
    // Must be read before the press is processed: a handler may close or move the window under the
    // pointer, and the press would then fall through to the world.
    const bool overUi = ui.IsMouseOverUi();
    ui.ProcessMouseButtonDown(rmlButton, mods);
    if (overUi) return;
    if (button.button == SDL_BUTTON_LEFT) {
        input.clickX = button.x;
        input.clickY = button.y;
        // Alt with the left button orbits instead of clicking, so leftClick and leftHeld stay
        // unset. orbitStart lasts for one poll, orbitDrag until EndOrbit. Relative mouse mode
        // keeps motion coming when the pointer would have hit the window's edge.
        if (input.alt) {
            input.orbitDrag = true;
            input.orbitStart = true;
            SDL_SetRelativeMouseMode(SDL_TRUE);
        } else {
            input.leftClick = true;
            input.leftHeld = true;
            SampleModifiers(input);
        }
    } else if (button.button == SDL_BUTTON_RIGHT) {
        input.rightClick = true;
        input.clickX = button.x;
        input.clickY = button.y;
        SampleModifiers(input);
    }
}

// Undoes the sign change SDL reports for reversed scrolling: a y of 1 marked as flipped becomes
// -1.
float WheelY(const SDL_MouseWheelEvent& wheel) {
    const float y = static_cast<float>(wheel.y);
    return wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -y : y;
}

}  // namespace

}  // namespace kt::ui

namespace kt::render {

// Call once per input step: the one-shot fields describe just the events drained by this call, and
// the next call wipes them. focusChat and toggleHitBoxes are set from here but not reset here.
void Window::PollEvents(std::atomic<bool>& quit, InputState& input, ui::UiManager& ui) {
    input.mouseDeltaX = input.mouseDeltaY = 0.0f;
    input.wheel = 0.0f;
    input.toggleFly = input.flipCamera = false;
    input.leftClick = input.rightClick = input.orbitStart = false;
    input.escape = false;
    // 0 is a real choice, so -1 stands for no key.
    input.timeOfDayKey = -1;
    ui::SampleModifiers(input);

    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                quit = true;
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                    std::printf("Window: focus gained\n");
                } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                    std::printf("Window: focus lost\n");
                    ui::ClearHeldMovement(input);
                    ui::EndOrbit(input);
                    // The release may go to another window: nothing may stay held or dragged.
                    input.leftHeld = false;
                    ui::Floater::EndAllDrags();
                }
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                ui::KeyEvent(event.key, input, ui);
                break;
            case SDL_TEXTINPUT:
                ui.ProcessTextInput(event.text.text);
                break;
            case SDL_MOUSEMOTION:
                input.mouseX = event.motion.x;
                input.mouseY = event.motion.y;
                ui.ProcessMouseMove(event.motion.x, event.motion.y, ui::CurrentModifiers());
                // Drags are also driven from here because a fast pointer can leave the window,
                // whose own mousemove listener then hears nothing.
                ui::Floater::DragActive(event.motion.x, event.motion.y);
                if (input.orbitDrag) {
                    // Summed, since one call may drain several motions: steps of 3 and 4 give a
                    // delta of 7.
                    input.mouseDeltaX += static_cast<float>(event.motion.xrel);
                    input.mouseDeltaY += static_cast<float>(event.motion.yrel);
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
                ui::ButtonDown(event.button, input, ui);
                break;
            case SDL_MOUSEBUTTONUP: {
                const int button = ui::RmlMouseButton(event.button.button);
                if (button < 0) break;
                // The release goes to the interface without a hover test, since it may end
                // something that began elsewhere. Any mapped button, not just the left, then ends
                // window drags and the orbit.
                ui.ProcessMouseButtonUp(button, ui::CurrentModifiers());
                ui::Floater::EndAllDrags();
                if (event.button.button == SDL_BUTTON_LEFT) input.leftHeld = false;
                ui::EndOrbit(input);
                break;
            }
            case SDL_MOUSEWHEEL: {
                const float y = ui::WheelY(event.wheel);
                // SDL counts scrolling up as positive and RmlUi scrolling down, hence the minus
                // sign. The world keeps SDL's sign.
                ui.ProcessMouseWheel(-y, ui::CurrentModifiers());
                // The world gets the wheel exactly when a click there would go to the world.
                if (!ui.IsMouseOverUi()) input.wheel = y;
                break;
            }
            default:
                break;
        }
    }
}

// Touches neither InputState nor the floaters. Mouse events use the modifiers sampled for each
// event, while key presses use those recorded in the event.
void Window::PumpUiEvents(std::atomic<bool>& quit, ui::UiManager& ui) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        const int mods = ui::CurrentModifiers();
        switch (event.type) {
            case SDL_QUIT:
                quit = true;
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
                break;
            case SDL_KEYDOWN: {
                const Rml::Input::KeyIdentifier key = ui::SdlKeyToRmlKey(event.key.keysym.sym);
                if (key != Rml::Input::KI_UNKNOWN)
                    ui.ProcessKeyDown(
                        key, ui::RmlModifiers(static_cast<SDL_Keymod>(event.key.keysym.mod)));
                // Ends the program even when a text field has the focus, unlike Escape in
                // PollEvents, which first leaves the field.
                if (event.key.keysym.sym == SDLK_ESCAPE) quit = true;
                break;
            }
            case SDL_TEXTINPUT:
                ui.ProcessTextInput(event.text.text);
                break;
            case SDL_MOUSEMOTION:
                ui.ProcessMouseMove(event.motion.x, event.motion.y, mods);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                // Side buttons act as the left button on the login screen.
                const int mapped = ui::RmlMouseButton(event.button.button);
                // A side button maps to -1 and becomes 0 here, for press and release alike, so the
                // interface sees matching pairs.
                const int button = mapped < 0 ? 0 : mapped;
                if (event.type == SDL_MOUSEBUTTONDOWN)
                    ui.ProcessMouseButtonDown(button, mods);
                else
                    ui.ProcessMouseButtonUp(button, mods);
                break;
            }
            case SDL_MOUSEWHEEL:
                ui.ProcessMouseWheel(-ui::WheelY(event.wheel), mods);
                break;
            default:
                break;
        }
    }
}

}  // namespace kt::render
