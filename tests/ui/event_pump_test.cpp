/*
 * Checks three stateless translations from SDL input to the values RmlUi's context calls take: key
 * codes, modifier bits and mouse buttons. Each test walks a fixed table or list of pairs, so no
 * window or context is needed.
 */
#include "ui/event_pump.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace kt::ui {
namespace {

using namespace Rml::Input;

TEST(SdlKeyToRmlKey, MapsTheKeysTheInterfaceUses) {
    // Two SDL keys may share one identifier: the main Return and the keypad Enter both give
    // KI_RETURN, while keypad digits stay apart from the top row. The last five rows expect
    // KI_UNKNOWN.
    const std::pair<SDL_Keycode, KeyIdentifier> cases[] = {
        {SDLK_BACKSPACE, KI_BACK},
        {SDLK_TAB, KI_TAB},
        {SDLK_RETURN, KI_RETURN},
        {SDLK_KP_ENTER, KI_RETURN},
        {SDLK_ESCAPE, KI_ESCAPE},
        {SDLK_SPACE, KI_SPACE},
        {SDLK_0, KI_0},
        {SDLK_5, KI_5},
        {SDLK_9, KI_9},
        {SDLK_a, KI_A},
        {SDLK_m, KI_M},
        {SDLK_z, KI_Z},
        {SDLK_DELETE, KI_DELETE},
        {SDLK_HOME, KI_HOME},
        {SDLK_END, KI_END},
        {SDLK_LEFT, KI_LEFT},
        {SDLK_UP, KI_UP},
        {SDLK_RIGHT, KI_RIGHT},
        {SDLK_DOWN, KI_DOWN},
        {SDLK_KP_1, KI_NUMPAD1},
        {SDLK_KP_9, KI_NUMPAD9},
        {SDLK_KP_0, KI_NUMPAD0},
        {SDLK_F1, KI_UNKNOWN},
        {SDLK_PAGEUP, KI_UNKNOWN},
        {SDLK_LCTRL, KI_UNKNOWN},
        {SDLK_COMMA, KI_UNKNOWN},
        {SDLK_KP_PLUS, KI_UNKNOWN},
    };
    for (const auto& [sdl, rml] : cases) {
        EXPECT_EQ(SdlKeyToRmlKey(sdl), rml) << SDL_GetKeyName(sdl);
    }
}

TEST(RmlModifiers, EitherSideOfEachModifierSetsItsBit) {
    // Joining KMOD values with | yields an int, hence the int pairs and the cast at the call.
    const std::pair<int, int> cases[] = {
        {KMOD_NONE, 0},
        {KMOD_LCTRL, KM_CTRL},
        {KMOD_RCTRL, KM_CTRL},
        {KMOD_LSHIFT | KMOD_RSHIFT, KM_SHIFT},
        {KMOD_RALT, KM_ALT},
        {KMOD_LGUI, KM_META},
        {KMOD_LCTRL | KMOD_LSHIFT | KMOD_LALT, KM_CTRL | KM_SHIFT | KM_ALT},
        {KMOD_NUM | KMOD_CAPS, 0},
    };
    for (const auto& [sdl, rml] : cases) EXPECT_EQ(RmlModifiers(static_cast<SDL_Keymod>(sdl)), rml);
}

TEST(RmlMouseButton, LeftRightMiddleAndNothingElse) {
    // SDL numbers middle 2 and right 3, so subtracting one would swap these two.
    EXPECT_EQ(RmlMouseButton(SDL_BUTTON_LEFT), 0);
    EXPECT_EQ(RmlMouseButton(SDL_BUTTON_RIGHT), 1);
    EXPECT_EQ(RmlMouseButton(SDL_BUTTON_MIDDLE), 2);
    EXPECT_EQ(RmlMouseButton(SDL_BUTTON_X1), -1);
    EXPECT_EQ(RmlMouseButton(SDL_BUTTON_X2), -1);
}

}  // namespace
}  // namespace kt::ui
