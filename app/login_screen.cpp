/*
 * Runs the login document in a frame loop of its own. Listeners only change a LoginScreenState on
 * the stack; an inner loop draws frames until a login is asked for, and an outer loop makes the
 * blocking login call, then either leaves with the outcome or shows the error and waits again. The
 * splash page comes from a browser whose painted frames are injected as a texture the document
 * shows. Listeners and callbacks hold pointers to locals of RunLoginScreen, so the splash is
 * closed and the listeners are detached before it returns.
 */
#include "app/login_screen.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iostream>

#include "app/graphics.h"
#include "app/interface_frame.h"
#include "app/secret_store.h"
#include "core/log_text.h"
#include "core/paths.h"
#include "core/system_info.h"
#include "media/splash_browser.h"
#include "media/web.h"
#include "rml/element_document.h"
#include "ui/ui_manager.h"

namespace kt::app {

namespace {

constexpr const char* kDefaultLoginUri = "http://127.0.0.1:9000/";

// One turn of events and document update outside the inner loop, used around the blocking login
// call.
void PumpOnce(Graphics& g, ui::UiManager& ui, std::atomic<bool>& quit) {
    g.window.PumpUiEvents(quit, ui);
    ui.Update();
}

}  // namespace

std::string LoginUriFromEnvironment() {
    const char* uri = std::getenv("KELTO_LOGIN_URI");
    return uri && *uri ? std::string(uri) : std::string(kDefaultLoginUri);
}

LoginOutcome RunLoginScreen(Graphics& g, ui::UiManager& ui, Rml::ElementDocument* doc,
                            const std::filesystem::path& appData, SecretStore& secrets,
                            const std::string& loginUri, std::atomic<bool>& quit) {
    LoginScreenState state;
    state.request.loginUri = loginUri;
    SavedLogins logins = LoadSavedLogins(appData, secrets);
    FillLoginForm(doc, logins);

    NameChangeListener nameChange(doc, &logins);
    RememberClickListener rememberClick(doc);
    // The button and Return share this function. It runs inside event dispatch, so the login call
    // itself is left to the outer loop.
    const auto login = [doc, &state] { OnLoginClicked(doc, state); };
    LoginClickListener loginClick(login);
    LoginModalBtnListener modalButton([doc, &state] { HideLoginModal(doc, state); });
    LoginKeyListener loginKey(login);
    // An id the document lacks is skipped, so a reduced document still works.
    const auto attach = [doc](const char* id, const char* event, Rml::EventListener* listener) {
        if (Rml::Element* e = doc->GetElementById(id)) e->AddEventListener(event, listener);
    };
    attach("first-name", "change", &nameChange);
    attach("last-name", "change", &nameChange);
    attach("remember-row", "click", &rememberClick);
    attach("login-button", "click", &loginClick);
    attach("login-modal-btn", "click", &modalButton);
    doc->AddEventListener("keydown", &loginKey);

    const std::string osText = GetOsVersionString() + " " + GetPlatformName();
    // OnLoginClicked has not run yet, so channel and version are still the request's defaults.
    const std::string splashUrl =
        BuildSplashUrl(loginUri, state.request.channel, state.request.version, osText);
    media::SplashBrowser splash;
    const auto paint = [doc, &state, &ui](const uint8_t* rgba, int w, int h) {
        OnSplashPaint(
            doc, state,
            [&ui](const uint8_t* p, int pw, int ph) {
                // The span's length is in bytes, four per pixel: 1280 x 580 gives 2,969,600. The
                // cast comes first so that the product is not computed in int.
                ui.GetRenderInterface().InjectTexture(
                    "cef-splash", std::span<const uint8_t>(p, static_cast<size_t>(pw) * ph * 4), pw,
                    ph);
            },
            rgba, w, h);
    };
    splash.Create(g.window.GetNativeHandle(), splashUrl, g.width, SplashHeight(g.height), paint);
    // Browser and image get the same size, for example a 720 pixel drawable gives both a height of
    // 580. The frame drawing gets this function too.
    const auto layoutSplash = [&](int w, int h) {
        splash.Resize(w, SplashHeight(h));
        LayoutSplashImage(doc, w, SplashHeight(h));
    };
    layoutSplash(g.width, g.height);
    g.window.StartTextInput();

    LoginOutcome outcome;
    bool splashHidden = false;
    while (!quit) {
        // Cleared on each round, so a failed login waits for a new request instead of repeating
        // the old one.
        state.loginRequested = false;
        while (!quit && !state.loginRequested) {
            g.window.PumpUiEvents(quit, ui);
            web::PumpMessages();
            ui.Update();
            // The splash image would cover the error overlay.
            if (state.modalShown != splashHidden) {
                // Remembers what was last applied, so the property is set only when the overlay
                // opens or closes.
                splashHidden = state.modalShown;
                if (Rml::Element* image = doc->GetElementById("cef-splash-image")) {
                    image->SetProperty("display", splashHidden ? "none" : "block");
                }
            }
            if (!DrawInterfaceFrame(g, ui, quit, layoutSplash)) break;
        }
        // Leaves with the default outcome, in which loggedIn is false.
        if (quit) break;

        ShowLoginProgress(doc, "Connecting to grid & authenticating...", 35);
        PumpOnce(g, ui, quit);
        std::cout << "Logging in as " << state.request.first << " " << state.request.last << " to "
                  << loginUri << "...\n"
                  << std::flush;
        // Blocks this thread; no frames are drawn until the grid answers or the call fails.
        LoginResponse response = Login(state.request);
        if (response.success) {
            ShowLoginProgress(doc, "Login successful! Spawning...", 90);
            PumpOnce(g, ui, quit);
            // Runs only after the grid has accepted the login, so a mistyped password does not
            // reach the saved list.
            RememberLogin(logins, state.request.first, state.request.last, state.request.password,
                          state.remember);
            SaveSavedLogins(appData, logins, secrets);
            const std::filesystem::path cache = appData / "cache";
            std::cout << "Asset cache directory: " << cache.string();
            // A failure here is only logged and does not undo the login.
            if (!CreatePrivateFolders(cache)) {
                std::cout << " (create failed: " << std::strerror(errno) << ")";
            }
            std::cout << "\n" << std::flush;
            outcome.loggedIn = true;
            outcome.request = state.request;
            outcome.response = std::move(response);
            break;
        }
        std::cout << "Login failed. reason=" << SanitizeLogText(response.reason)
                  << " message=" << SanitizeLogText(response.message) << "\n"
                  << std::flush;
        // The progress block hides the form, so it goes first; the error then sets off the splash
        // hiding in the inner loop.
        HideLoginProgress(doc);
        ShowLoginError(doc, state, LoginFailureText(response));
    }
    splash.Close();
    // The typed password is needed no longer than the login call.
    state.request.password.assign(state.request.password.size(), '\0');
    // The outcome took a copy of the request, so its password is emptied as well: the caller gets
    // the names and the response without it.
    outcome.request.password.assign(outcome.request.password.size(), '\0');
    outcome.request.password.clear();

    // The listeners are locals and the document does not own them. Left attached, they would be
    // called after their destruction. Each pair of id and event must match the one used in
    // attaching.
    doc->RemoveEventListener("keydown", &loginKey);
    const auto detach = [doc](const char* id, const char* event, Rml::EventListener* listener) {
        if (Rml::Element* e = doc->GetElementById(id)) e->RemoveEventListener(event, listener);
    };
    detach("first-name", "change", &nameChange);
    detach("last-name", "change", &nameChange);
    detach("remember-row", "click", &rememberClick);
    detach("login-button", "click", &loginClick);
    detach("login-modal-btn", "click", &modalButton);
    return outcome;
}

}  // namespace kt::app
