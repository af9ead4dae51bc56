#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kt::app {

class SecretStore;

// One remembered account of the login screen. `password` is the plain password in memory;
// `keptSealed` is a sealed value from the file that could not be opened (another key, a damaged
// keyring): it is written back unchanged as long as nobody types a new password for the account.
struct SavedAccount {
    std::string first;
    std::string last;
    std::string password;
    bool rememberPassword = true;
    std::string keptSealed;
};

// What saved_logins.json holds: the last account as first + " " + last, and the accounts in
// file order.
struct SavedLogins {
    std::string lastAccount;
    std::vector<SavedAccount> accounts;
};

// Opens a sealed password; nothing when it cannot.
using UnprotectFunction = std::function<std::optional<std::string>(std::string_view sealed)>;
// Seals a password; nothing when there is no way to (no secret storage).
using ProtectFunction = std::function<std::optional<std::string>(std::string_view plain)>;

// The reader's two look-ups in one object's text: the first "\"key\":" and the next quoted text
// after it (taken as it stands, no unescaping), or the first t/f/0/1 byte after it.
std::string FindJsonStringValue(std::string_view object, std::string_view key);
bool FindJsonBoolValue(std::string_view object, std::string_view key, bool fallback);

// The hand-made reader of saved_logins.json: whatever it can find, the rest empty. A password
// with the sealed marker is opened with `unprotect`; one that cannot be opened leaves the
// password empty, is kept in `keptSealed` and logs one line. Any other password is plain text
// from an older file.
SavedLogins ParseSavedLogins(std::string_view text, const UnprotectFunction& unprotect);

// The file's exact text. Remembered passwords are sealed with `protect` (empty when it gives
// nothing); accounts whose names hold a double quote, a backslash or a control byte are left out,
// since the reader could not read them back, and such a last account is written empty.
std::string FormatSavedLogins(const SavedLogins& logins, const ProtectFunction& protect);

// saved_logins.json in `folder`: a missing or unreadable file gives an empty record.
SavedLogins LoadSavedLogins(const std::filesystem::path& folder, SecretStore& secrets);
// Replaces the file (0600, through a temporary file); logs "[SavedLogins] save failed: " + the
// reason when it cannot.
bool SaveSavedLogins(const std::filesystem::path& folder, const SavedLogins& logins,
                     SecretStore& secrets);

// The account the login form starts with: the first whose "first last" or "first_last" equals
// the last account, else the first of the list; null for an empty list.
const SavedAccount* PickStartAccount(const SavedLogins& logins);

// The first account with exactly these names: null when there is none.
const SavedAccount* FindAccount(const SavedLogins& logins, std::string_view first,
                                std::string_view last);

// After a successful login: the first account with these names (or a new one at the end) takes
// the remember flag and, when it is set, the typed password; the last account becomes theirs.
void RememberLogin(SavedLogins& logins, const std::string& first, const std::string& last,
                   const std::string& password, bool remember);

}  // namespace kt::app
