#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/saved_logins.h"
#include "core/url_text.h"
#include "rml/event.h"
#include "services/login.h"

namespace Rml {
class Element;
class ElementDocument;
}  // namespace Rml

namespace kt::app {

// What the login screen keeps between frames. Main thread only.
struct LoginScreenState {
    LoginRequest request;
    bool loginRequested = false;
    bool remember = false;
    bool modalShown = false;
    int paintCounter = 0;
};

// Sets the value of a form control; any other element (or none) is left alone.
void SetFormControlValue(Rml::Element* element, const std::string& text);
// On: the attribute "checked" and the class "on"; off: neither. A null element is ignored.
void ToggleCheckbox(Rml::Element* element, bool on);

// The error overlay with `text` shown as plain text (a grid's message may hold markup).
void ShowLoginError(Rml::ElementDocument* doc, LoginScreenState& state, std::string_view text);
void HideLoginModal(Rml::ElementDocument* doc, LoginScreenState& state);
// The progress block with its status text and a bar of `percent` %, the form hidden.
void ShowLoginProgress(Rml::ElementDocument* doc, std::string_view text, int percent);
void HideLoginProgress(Rml::ElementDocument* doc);

// Fills the form from the start account of `logins` (names, the password when it is
// remembered and not empty, the remember box); an empty list leaves the document's defaults.
void FillLoginForm(Rml::ElementDocument* doc, const SavedLogins& logins);

// The login action of the button and of Return: copies the form into the request (names and
// password as typed; the start location when given), takes the remember box, and either asks
// for a login or shows "Please fill in your first name, last name, and password.".
void OnLoginClicked(Rml::ElementDocument* doc, LoginScreenState& state);

// The text the overlay shows for a failed login: the grid's message, else its reason, else
// "Login failed: Unable to authenticate.".
std::string LoginFailureText(const LoginResponse& response);

// The splash image's height for a drawable height: 140 pixels less, never below 0.
int SplashHeight(int drawableHeight);
// Positions `cef-splash-image` at the top left with the given size in pixels.
void LayoutSplashImage(Rml::ElementDocument* doc, int width, int height);
// A splash frame: handed to `inject` under the name "cef-splash", then the image's source
// becomes "inject://cef-splash?v=" + the frame count, so the document loads it anew.
void OnSplashPaint(Rml::ElementDocument* doc, LoginScreenState& state,
                   const std::function<void(const uint8_t*, int, int)>& inject, const uint8_t* rgba,
                   int width, int height);

// The grid's splash page for this viewer: the login address's origin + "/splash.php" and the
// query of channel, version, grid, language and the encoded operating-system text.
std::string BuildSplashUrl(const std::string& loginUri, const std::string& channel,
                           const std::string& version, const std::string& osText);

// The form's listeners. Those that call a function do nothing when it is empty.
class NameChangeListener : public Rml::EventListener {
public:
    NameChangeListener(Rml::ElementDocument* doc, const SavedLogins* logins)
        : doc_(doc), logins_(logins) {}
    void ProcessEvent(Rml::Event& event) override;

private:
    Rml::ElementDocument* doc_;
    const SavedLogins* logins_;
};

class RememberClickListener : public Rml::EventListener {
public:
    explicit RememberClickListener(Rml::ElementDocument* doc) : doc_(doc) {}
    void ProcessEvent(Rml::Event& event) override;

private:
    Rml::ElementDocument* doc_;
};

class LoginClickListener : public Rml::EventListener {
public:
    explicit LoginClickListener(std::function<void()> login) : login_(std::move(login)) {}
    void ProcessEvent(Rml::Event& event) override;

private:
    std::function<void()> login_;
};

class LoginKeyListener : public Rml::EventListener {
public:
    explicit LoginKeyListener(std::function<void()> login) : login_(std::move(login)) {}
    void ProcessEvent(Rml::Event& event) override;

private:
    std::function<void()> login_;
};

// The overlay's OK button: on "click" it calls the hide function, as the login button calls the
// login function.
using LoginModalBtnListener = LoginClickListener;

}  // namespace kt::app
