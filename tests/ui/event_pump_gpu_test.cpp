/*
 * Feeds made-up SDL events through the window's real event pump and checks who receives them: the
 * interface or the world's InputState. The push helpers fill SDL's queue, Poll empties it into the
 * input and the interface like one frame of the session, and each case then inspects the fixture.
 * A chat field and a floater stand at fixed places, so the coordinates in a case decide who owns a
 * press. The cases share one window and run in order, so the loop returns everything to rest
 * before each of them. A last test covers the separate pump used by the login screen.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "rml/form_controls.h"
#include "tests/support/sdl_events.h"
#include "tests/ui/ui_device.h"
#include "ui/event_pump.h"
#include "ui/floater.h"
#include "ui/quick_chat_listener.h"
#include "world/input_state.h"

namespace kt::ui {
namespace {

using testing::UiDevice;

// The modifier travels inside the event and does not change SDL's global modifier state. Cases
// that depend on that state set it separately with SDL_SetModState.
void PushKey(Uint32 type, SDL_Keycode key, Uint16 mod = KMOD_NONE) {
    test::PushSdlKey(type, key, mod);
}

// SDL_Event is a union whose members share the type field. The state is derived from the type so
// that the two cannot disagree, and SDL copies the event into its queue, so a local variable is
// enough.
void PushButton(Uint32 type, Uint8 button, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.type = type;
    e.button.button = button;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
}

// Position and relative movement are independent fields: nothing works out dx from the previous x.
// A case that reads mouse deltas has to pass them itself.
void PushMotion(int x, int y, int dx = 0, int dy = 0) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    SDL_PushEvent(&e);
}

void PushWheel(int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    SDL_PushEvent(&e);
}

void PushText(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // The event holds a small fixed buffer. A longer text would be cut off, but it would still end
    // in a zero byte.
    std::snprintf(e.text.text, sizeof(e.text.text), "%s", text);
    SDL_PushEvent(&e);
}

void PushWindowEvent(Uint8 which) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = which;
    SDL_PushEvent(&e);
}

// The case table's steps run outside the test body, so what they touch is public.
class PumpDevice : public UiDevice {
public:
    using UiDevice::ui;
    using UiDevice::window;

protected:
    void SetUp() override {
        UiDevice::SetUp();
        // Without a device there is nothing to build on. The return leaves the members empty, and
        // each test stops at its own check of ready.
        if (!ready) return;
        // The environment variable overrides the path fixed at build time, which lets the tests
        // run against a source tree in another place.
        const char* env = std::getenv("KT_SOURCE_DIR");
        const std::string source = env ? env : KT_TEST_SOURCE_DIR;
        chat = ShowDocument("<input id='chat-input' type='text' value=''/>",
                            "body { position: absolute; left: 0px; top: 600px; width: 400px;"
                            " height: 100px; } #chat-input { width: 300px; height: 30px; }");
        ASSERT_NE(chat, nullptr);
        floater = std::make_unique<Floater>("test", source + "/tests/ui/data/floater.rml");
        ASSERT_TRUE(floater->Load(ui.GetContext()));
        // The floater covers x 700 to 1020 and y 100 to 500, and the chat document lies at the
        // lower left from y 600. So (800, 300) is on the floater, while (300, 300) is on neither
        // and counts as the world.
        floater->SetPosition(700, 100);
        floater->SetSize(320, 400);
        floater->Show();
        ui.Update();
        Drain();
    }
    void TearDown() override {
        // SDL's modifier state is global to the process and would leak into the next test. The
        // floater has to go before the base class takes down the interface that its document lives
        // in.
        SDL_SetModState(KMOD_NONE);
        floater.reset();
        UiDevice::TearDown();
    }

public:
    // Runs the session pump over whatever is queued (window events of the start included).
    void Poll() {
        // One call stands for one frame. A case that expects something in the following frame
        // calls it twice.
        window.PollEvents(quit, input, ui);
        ui.Update();
    }
    void Drain() {
        // The queued events are processed and not thrown away, so the window and the interface see
        // them too; only their effect on the world's input is erased.
        Poll();
        input = InputState{};
    }
    void FocusChat() {
        // A fatal assertion inside a helper leaves only the helper, so the calling case would
        // carry on after a failure here.
        ASSERT_TRUE(chat->GetElementById("chat-input")->Focus());
        ASSERT_TRUE(IsTextFieldFocused(ui));
    }

    Rml::ElementDocument* chat = nullptr;
    std::unique_ptr<Floater> floater;
    InputState input;
    std::atomic<bool> quit{false};
};

// The world's view of input, one case per behaviour a person relies on.
TEST_F(PumpDevice, InputReachesTheWorldOnlyWhereTheInterfaceDoesNotTakeIt) {
    ASSERT_TRUE(ready);
    struct Case {
        const char* what;
        std::function<void(PumpDevice&)> act;
        std::function<void(const PumpDevice&)> check;
    };
    const std::vector<Case> cases = {
        {"W in a chat field moves nothing and clears a held key",
         [](PumpDevice& t) {
             // Set by hand as if the key had been held when typing began; the pump has to clear it
             // once the field has the keyboard.
             t.input.right = true;
             t.FocusChat();
             PushKey(SDL_KEYDOWN, SDLK_w);
             t.Poll();
         },
         [](const PumpDevice& t) {
             EXPECT_FALSE(t.input.forward);
             EXPECT_FALSE(t.input.right);
         }},
        {"W outside text fields moves",
         [](PumpDevice& t) {
             PushKey(SDL_KEYDOWN, SDLK_w);
             t.Poll();
         },
         [](const PumpDevice& t) { EXPECT_TRUE(t.input.forward); }},
        {"Esc in a field blurs it, the next Esc reaches the world",
         [](PumpDevice& t) {
             t.FocusChat();
             PushKey(SDL_KEYDOWN, SDLK_ESCAPE);
             t.Poll();
             // The first Esc is used up by leaving the field. Only the second, with nothing
             // focused, may reach the world.
             EXPECT_FALSE(t.input.escape);
             EXPECT_FALSE(IsTextFieldFocused(t.ui));
             PushKey(SDL_KEYDOWN, SDLK_ESCAPE);
             t.Poll();
         },
         [](const PumpDevice& t) { EXPECT_TRUE(t.input.escape); }},
        {"Shift+D picks the time-of-day key and moves right",
         [](PumpDevice& t) {
             // Shift is set both globally and in the event, as it would be with a real keyboard.
             // One press has two effects here: it picks a time of day and also moves.
             SDL_SetModState(KMOD_LSHIFT);
             PushKey(SDL_KEYDOWN, SDLK_d, KMOD_LSHIFT);
             t.Poll();
         },
         [](const PumpDevice& t) {
             EXPECT_EQ(t.input.timeOfDayKey, 5);
             EXPECT_TRUE(t.input.right);
             EXPECT_TRUE(t.input.shift);
         }},
        {"Ctrl+3 picks time of day 3",
         [](PumpDevice& t) {
             PushKey(SDL_KEYDOWN, SDLK_3, KMOD_LCTRL);
             t.Poll();
         },
         [](const PumpDevice& t) { EXPECT_EQ(t.input.timeOfDayKey, 3); }},
        {"Ctrl+Shift+B toggles hit boxes without a time-of-day key",
         [](PumpDevice& t) {
             PushKey(SDL_KEYDOWN, SDLK_b, KMOD_LCTRL | KMOD_LSHIFT);
             t.Poll();
         },
         [](const PumpDevice& t) {
             EXPECT_TRUE(t.input.toggleHitBoxes);
             // The value -1 means that no time-of-day key was pressed.
             EXPECT_EQ(t.input.timeOfDayKey, -1);
         }},
        {"left Ctrl is a down key",
         [](PumpDevice& t) {
             PushKey(SDL_KEYDOWN, SDLK_LCTRL, KMOD_LCTRL);
             t.Poll();
         },
         [](const PumpDevice& t) { EXPECT_TRUE(t.input.down); }},
        {"right Ctrl is not",
         [](PumpDevice& t) {
             PushKey(SDL_KEYDOWN, SDLK_RCTRL, KMOD_RCTRL);
             t.Poll();
         },
         [](const PumpDevice& t) { EXPECT_FALSE(t.input.down); }},
        {"Return focuses chat, Ctrl+Return does not",
         [](PumpDevice& t) {
             PushKey(SDL_KEYDOWN, SDLK_RETURN, KMOD_LCTRL);
             t.Poll();
             EXPECT_FALSE(t.input.focusChat);
             // The keypad's Enter has to work like Return. The earlier press with Ctrl held must
             // have left the flag unset.
             PushKey(SDL_KEYDOWN, SDLK_KP_ENTER);
             t.Poll();
         },
         [](const PumpDevice& t) { EXPECT_TRUE(t.input.focusChat); }},
        {"Return that sends a chat line leaves the keyboard to the world: W then walks",
         [](PumpDevice& t) {
             Rml::Element* field = t.chat->GetElementById("chat-input");
             std::vector<std::string> sent;
             // The listener lives on the stack, so it must be removed from the field before this
             // step returns; otherwise the field would keep a dangling pointer.
             QuickChatKeyListener listener(
                 [&sent](const std::string& text) { sent.push_back(text); });
             field->AddEventListener("keydown", &listener);
             t.FocusChat();
             // All four events are handled in one poll and in queue order: the text is in the
             // field before Return sends it. That same Return must not also ask for the chat to be
             // focused, or the next W would be typed and not walked.
             PushKey(SDL_KEYDOWN, SDLK_h);
             PushText("hi");
             PushKey(SDL_KEYDOWN, SDLK_RETURN);
             PushKey(SDL_KEYUP, SDLK_RETURN);
             t.Poll();
             field->RemoveEventListener("keydown", &listener);
             EXPECT_EQ(sent, std::vector<std::string>{"hi"});
             EXPECT_FALSE(t.input.focusChat);
             EXPECT_FALSE(IsTextFieldFocused(t.ui));
             PushKey(SDL_KEYDOWN, SDLK_w);
             // A real keyboard sends text along with the key. With the field no longer focused,
             // the letter must not end up in it, which the check of the empty value confirms.
             PushText("w");
             t.Poll();
         },
         [](const PumpDevice& t) {
             EXPECT_TRUE(t.input.forward);
             auto* field =
                 dynamic_cast<Rml::ElementFormControl*>(t.chat->GetElementById("chat-input"));
             ASSERT_NE(field, nullptr);
             EXPECT_EQ(field->GetValue(), "");
         }},
        {"Alt+left over the world orbits without a click",
         [](PumpDevice& t) {
             SDL_SetModState(KMOD_LALT);
             PushMotion(300, 300);
             PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 300, 300);
             t.Poll();
             // The start flag lasts for a single frame: it is set after this poll and clear after
             // the next, while the drag flag stays on.
             EXPECT_TRUE(t.input.orbitStart);
             EXPECT_FALSE(t.input.leftClick);
             // Turning relative mode on drops motion already queued: the drag's motion comes
             // in the next frames.
             PushMotion(310, 305, 10, 5);
             PushMotion(312, 305, 2, 0);
             t.Poll();
         },
         [](const PumpDevice& t) {
             EXPECT_TRUE(t.input.orbitDrag);
             EXPECT_FALSE(t.input.orbitStart);
             EXPECT_FALSE(t.input.leftClick);
             // The movements of one frame are added up: 10 + 2 across and 5 + 0 down.
             EXPECT_FLOAT_EQ(t.input.mouseDeltaX, 12.0f);
             EXPECT_FLOAT_EQ(t.input.mouseDeltaY, 5.0f);
         }},
        {"a left press over the world clicks",
         [](PumpDevice& t) {
             PushMotion(300, 300);
             PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 300, 300);
             t.Poll();
         },
         [](const PumpDevice& t) {
             EXPECT_TRUE(t.input.leftClick);
             EXPECT_TRUE(t.input.leftHeld);
             EXPECT_EQ(t.input.clickX, 300);
             EXPECT_EQ(t.input.clickY, 300);
         }},
        {"a press over a floater with no motion before it is the floater's",
         [](PumpDevice& t) {
             PushMotion(300, 300);
             t.Poll();
             // The last known pointer position is over the world, so the pump has to judge a press
             // by the position in the press itself.
             PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 800, 300);
             PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 800, 300);
             t.Poll();
         },
         [](const PumpDevice& t) {
             EXPECT_FALSE(t.input.leftClick);
             EXPECT_FALSE(t.input.rightClick);
             EXPECT_FALSE(t.input.orbitDrag);
             EXPECT_FALSE(t.input.leftHeld);
         }},
        {"the wheel over a floater stays with the floater",
         [](PumpDevice& t) {
             // The wheel event is given no position, so the motion before it decides whose wheel
             // it is.
             PushMotion(800, 300);
             PushWheel(2);
             t.Poll();
         },
         [](const PumpDevice& t) { EXPECT_FLOAT_EQ(t.input.wheel, 0.0f); }},
        {"the wheel over the world reaches it",
         [](PumpDevice& t) {
             PushMotion(300, 300);
             PushWheel(-1);
             t.Poll();
         },
         [](const PumpDevice& t) { EXPECT_FLOAT_EQ(t.input.wheel, -1.0f); }},
        {"focus loss ends held keys, the orbit, the held button and a floater drag",
         [](PumpDevice& t) {
             PushKey(SDL_KEYDOWN, SDLK_w);
             PushMotion(750, 110);
             PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 750, 110);  // title bar
             t.Poll();
             EXPECT_TRUE(t.floater->IsDragging());
             // The press went to the floater, so the pump did not set these two. They are forced
             // on to show that losing the focus clears them as well.
             t.input.leftHeld = true;
             t.input.orbitDrag = true;
             PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
             t.Poll();
         },
         [](const PumpDevice& t) {
             EXPECT_FALSE(t.input.forward);
             EXPECT_FALSE(t.input.orbitDrag);
             EXPECT_FALSE(t.input.leftHeld);
             EXPECT_FALSE(t.floater->IsDragging());
             EXPECT_EQ(Floater::ActiveFloater(), nullptr);
         }},
        {"a title-bar drag follows the pointer and a release ends it",
         [](PumpDevice& t) {
             PushMotion(750, 110);
             PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 750, 110);
             PushMotion(650, 210);
             t.Poll();
             // The pointer moved from (750, 110) to (650, 210), that is by -100 and +100, which
             // takes the floater from (700, 100) to (600, 200).
             EXPECT_EQ(t.floater->GetX(), 600);
             EXPECT_EQ(t.floater->GetY(), 200);
             // The release is of another button than the one that started the drag, and it still
             // ends it. The motion that follows must then leave the floater where it is.
             PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE, 650, 210);
             PushMotion(10, 10);
             t.Poll();
         },
         [](const PumpDevice& t) {
             EXPECT_EQ(t.floater->GetX(), 600);
             EXPECT_FALSE(t.floater->IsDragging());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a quiet world: nothing focused, keys up, window where it was.
        SDL_SetModState(KMOD_NONE);
        if (Rml::Element* focused = ui.GetContext()->GetFocusElement()) focused->Blur();
        // The releases are drained before the floater is put back, so that no drag from the
        // previous case is still running when the position is set. The keys released are W, D and
        // left Ctrl, which the cases press to move.
        PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 0, 0);
        for (SDL_Keycode k : {SDLK_w, SDLK_d, SDLK_LCTRL}) PushKey(SDL_KEYUP, k);
        Drain();
        floater->SetPosition(700, 100);
        ui.Update();
        c.act(*this);
        c.check(*this);
    }
    // None of the cases, including those with Esc, may have asked the program to quit; in a
    // session only the quit event below does so.
    EXPECT_FALSE(quit.load());
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    SDL_Event q{};
    q.type = SDL_QUIT;
    SDL_PushEvent(&q);
    Poll();
    EXPECT_TRUE(quit.load());
}

// Counts presses by button, as the login screen's documents see them.
class ButtonRecorder : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event& event) override {
        // The default of -1 would show up in the list if an event came without a button number.
        buttons.push_back(event.GetParameter<int>("button", -1));
    }
    std::vector<int> buttons;
};

TEST_F(PumpDevice, LoginPumpQuitsOnEscAndTreatsSideButtonsAsLeft) {
    ASSERT_TRUE(ready);
    Rml::ElementDocument* login = ShowDocument(
        "<button id='login-button'>Log in</button>",
        "body { position: absolute; left: 0px; top: 0px; width: 300px; height: 100px; }"
        "#login-button { width: 200px; height: 40px; }");
    ASSERT_NE(login, nullptr);
    ButtonRecorder recorder;
    login->GetElementById("login-button")->AddEventListener("mousedown", &recorder);
    // The button starts at the top left corner of its document, so the point (20, 20) lies on it.
    PushMotion(20, 20);
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1, 20, 20);
    PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_X1, 20, 20);
    PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 20, 20);
    PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 20, 20);
    window.PumpUiEvents(quit, ui);
    // The extra side button arrives as 0, the interface's number for left, and the right button as
    // 1. Releases leave no trace, because the recorder listens for presses only.
    EXPECT_EQ(recorder.buttons, (std::vector<int>{0, 1}));
    EXPECT_FALSE(quit.load());
    // Here a single Esc ends the program, unlike in the session pump, where it is passed on to the
    // world.
    PushKey(SDL_KEYDOWN, SDLK_ESCAPE);
    window.PumpUiEvents(quit, ui);
    EXPECT_TRUE(quit.load());
    // The recorder is a local object and the document outlives it, so the listener is taken off
    // before the test ends.
    login->GetElementById("login-button")->RemoveEventListener("mousedown", &recorder);
}

}  // namespace
}  // namespace kt::ui
