/*
 * Moves data between the login document and the login state: saved accounts fill the fields, a
 * login click gathers them into a request, and errors, progress and the splash image are shown by
 * changing elements. Small listeners call these helpers on form events. Elements are found by id
 * at each use, and a missing one is mostly skipped. The "checked" attribute of the remember box is
 * the shared state that the helpers write and the login click reads.
 */
#include "app/login_form.h"

#include "core/markup_text.h"
#include "rml/element_document.h"
#include "rml/form_controls.h"
#include "rml/input.h"
#include "services/capabilities.h"

namespace kt::app {

namespace {

// A missing element, or one that is not a form control, reads as an empty string, so
// OnLoginClicked treats it like a field left blank. The document itself must not be null.
std::string ValueOf(Rml::ElementDocument* doc, const char* id) {
    auto* control = dynamic_cast<Rml::ElementFormControl*>(doc->GetElementById(id));
    return control ? control->GetValue() : std::string();
}

void SetDisplay(Rml::ElementDocument* doc, const char* id, const char* display) {
    if (Rml::Element* e = doc->GetElementById(id)) e->SetProperty("display", display);
}

}  // namespace

void SetFormControlValue(Rml::Element* element, const std::string& text) {
    if (auto* control = dynamic_cast<Rml::ElementFormControl*>(element)) control->SetValue(text);
}

// Attribute and class change together: the attribute is what the code here reads back, the class
// lets the style sheet show the same state.
void ToggleCheckbox(Rml::Element* element, bool on) {
    if (!element) return;
    if (on) {
        element->SetAttribute("checked", std::string("checked"));
    } else {
        element->RemoveAttribute("checked");
    }
    element->SetClass("on", on);
}

void ShowLoginError(Rml::ElementDocument* doc, LoginScreenState& state, std::string_view text) {
    if (!doc) return;
    if (Rml::Element* msg = doc->GetElementById("login-modal-msg")) {
        // SetInnerRML parses its input as markup, so the text is escaped first; otherwise a "<" in
        // a message would be read as a tag.
        msg->SetInnerRML(EscapeMarkupText(text));
    }
    SetDisplay(doc, "login-modal-overlay", "block");
    state.modalShown = true;
}

// The flag is cleared even without a document, whereas ShowLoginError sets it only when there is
// one.
void HideLoginModal(Rml::ElementDocument* doc, LoginScreenState& state) {
    if (doc) SetDisplay(doc, "login-modal-overlay", "none");
    state.modalShown = false;
}

// Swaps the fields and buttons for the progress display; HideLoginProgress reverses this. The
// percentage is used as given, so 40 sets a width of "40%", and keeping it within 0 to 100 is up
// to the caller.
void ShowLoginProgress(Rml::ElementDocument* doc, std::string_view text, int percent) {
    if (!doc) return;
    SetDisplay(doc, "login-progress-wrap", "block");
    SetDisplay(doc, "fields", "none");
    SetDisplay(doc, "action", "none");
    if (Rml::Element* status = doc->GetElementById("login-progress-status")) {
        status->SetInnerRML(EscapeMarkupText(text));
    }
    if (Rml::Element* bar = doc->GetElementById("login-progress-bar")) {
        bar->SetProperty("width", std::to_string(percent) + "%");
    }
}

void HideLoginProgress(Rml::ElementDocument* doc) {
    if (!doc) return;
    SetDisplay(doc, "login-progress-wrap", "none");
    SetDisplay(doc, "fields", "block");
    SetDisplay(doc, "action", "block");
}

void FillLoginForm(Rml::ElementDocument* doc, const SavedLogins& logins) {
    const SavedAccount* account = PickStartAccount(logins);
    if (!doc || !account) return;
    SetFormControlValue(doc->GetElementById("first-name"), account->first);
    SetFormControlValue(doc->GetElementById("last-name"), account->last);
    // The password is filled in only if the account asks for it to be remembered and one is
    // stored; the names and the checkbox are set either way.
    if (account->rememberPassword && !account->password.empty()) {
        SetFormControlValue(doc->GetElementById("password"), account->password);
    }
    ToggleCheckbox(doc->GetElementById("remember-password"), account->rememberPassword);
}

// Only raises `loginRequested` and does not log in itself. The request is overwritten before the
// check, so it holds the typed values even when a field is blank and the error is shown.
void OnLoginClicked(Rml::ElementDocument* doc, LoginScreenState& state) {
    if (!doc) return;
    state.request.first = ValueOf(doc, "first-name");
    state.request.last = ValueOf(doc, "last-name");
    state.request.password = ValueOf(doc, "password");
    const std::string location = ValueOf(doc, "location");
    // An empty location keeps the start value already in the request.
    if (!location.empty()) state.request.start = location;
    Rml::Element* remember = doc->GetElementById("remember-password");
    state.remember = remember && remember->HasAttribute("checked");
    if (!state.request.first.empty() && !state.request.last.empty() &&
        !state.request.password.empty()) {
        state.loginRequested = true;
    } else {
        ShowLoginError(doc, state, "Please fill in your first name, last name, and password.");
    }
}

// Prefers the message, then the reason, and falls back on a fixed text so that the result is never
// empty.
std::string LoginFailureText(const LoginResponse& response) {
    if (!response.message.empty()) return response.message;
    if (!response.reason.empty()) return response.reason;
    return "Login failed: Unable to authenticate.";
}

// Clamped at zero for small windows: a height of 720 gives 580, while 100 gives 0 instead of -40.
int SplashHeight(int drawableHeight) { return drawableHeight - 140 > 0 ? drawableHeight - 140 : 0; }

void LayoutSplashImage(Rml::ElementDocument* doc, int width, int height) {
    if (!doc) return;
    Rml::Element* image = doc->GetElementById("cef-splash-image");
    if (!image) return;
    image->SetProperty("left", "0px");
    image->SetProperty("top", "0px");
    image->SetProperty("width", std::to_string(width) + "px");
    image->SetProperty("height", std::to_string(height) + "px");
}

void OnSplashPaint(Rml::ElementDocument* doc, LoginScreenState& state,
                   const std::function<void(const uint8_t*, int, int)>& inject, const uint8_t* rgba,
                   int width, int height) {
    // The pixels are handed over before the image source changes, so they are ready when the new
    // address is looked up.
    if (inject) inject(rgba, width, height);
    ++state.paintCounter;
    if (!doc) return;
    if (Rml::Element* image = doc->GetElementById("cef-splash-image")) {
        // The counter makes each address differ from the last, for example "v=4" and then "v=5",
        // so the attribute really changes with every paint and the image does not stay on the old
        // pixels.
        image->SetAttribute("src", "inject://cef-splash?v=" + std::to_string(state.paintCounter));
    }
}

std::string BuildSplashUrl(const std::string& loginUri, const std::string& channel,
                           const std::string& version, const std::string& osText) {
    // The three variable parts are encoded so that a space or "&" inside one cannot break the
    // query or start another parameter.
    return UrlOrigin(loginUri) + "/splash.php?channel=" + PercentEncode(channel) +
           "&version=" + PercentEncode(version) +
           "&grid=ruzivevarudi&lang=en&login_content_version=2&notransparency=0&os=" +
           PercentEncode(osText) + "&skin=Kelto%20Dark";
}

void NameChangeListener::ProcessEvent(Rml::Event& event) {
    if (event.GetType() != "change" || !doc_ || !logins_) return;
    const SavedAccount* account =
        FindAccount(*logins_, ValueOf(doc_, "first-name"), ValueOf(doc_, "last-name"));
    // A name without a saved account leaves the password and checkbox as the user set them, which
    // also covers a name that is only half typed.
    if (!account) return;
    if (account->rememberPassword && !account->password.empty()) {
        SetFormControlValue(doc_->GetElementById("password"), account->password);
    }
    ToggleCheckbox(doc_->GetElementById("remember-password"), account->rememberPassword);
}

void RememberClickListener::ProcessEvent(Rml::Event& event) {
    if (event.GetType() != "click" || !doc_) return;
    Rml::Element* box = doc_->GetElementById("remember-password");
    if (box) ToggleCheckbox(box, !box->HasAttribute("checked"));
}

void LoginClickListener::ProcessEvent(Rml::Event& event) {
    if (event.GetType() == "click" && login_) login_();
}

void LoginKeyListener::ProcessEvent(Rml::Event& event) {
    if (event.GetType() != "keydown") return;
    // A missing key parameter reads as 0, which is not the Return key, so such an event is
    // ignored.
    if (event.GetParameter<int>("key_identifier", 0) == Rml::Input::KI_RETURN && login_) login_();
}

}  // namespace kt::app
