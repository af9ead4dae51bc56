#pragma once

#include <atomic>
#include <filesystem>

#include "app/login_form.h"
#include "app/saved_logins.h"
#include "services/login.h"

namespace Rml {
class ElementDocument;
}
namespace kt::ui {
class UiManager;
}

namespace kt::app {

struct Graphics;
class SecretStore;

struct LoginOutcome {
    bool loggedIn = false;  // false: the user closed the window or pressed Escape
    LoginRequest request;
    LoginResponse response;
};

// The login screen on the shown login document: fills the form from saved_logins.json in
// `appData`, shows the splash page, draws interface-only frames until a login is asked for,
// logs in (blocking), reports failures in the document's overlay and loops; on success writes
// the saved logins back and creates the asset cache folder. `quit` ends it as cancelled.
LoginOutcome RunLoginScreen(Graphics& g, ui::UiManager& ui, Rml::ElementDocument* doc,
                            const std::filesystem::path& appData, SecretStore& secrets,
                            const std::string& loginUri, std::atomic<bool>& quit);

// KELTO_LOGIN_URI when set and not empty, else the grid on this machine.
std::string LoginUriFromEnvironment();

}  // namespace kt::app
