/*
 * Turns the login screen's remembered accounts into JSON text and back with a small scanner that
 * relies on the layout written here. Loading goes from the file to ParseSavedLogins, saving from
 * FormatSavedLogins to an atomic file replacement, and SecretStore is passed in as a function on
 * both ways to open or seal passwords. Writer and reader share the key names and the rule that
 * nothing is escaped, so a change to one needs the other changed too.
 */
#include "app/saved_logins.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/secret_store.h"
#include "core/paths.h"

namespace kt::app {

namespace {

constexpr const char* kFileName = "saved_logins.json";

// Gives the index just past the colon, or npos. The opening quote in the pattern keeps password
// from matching inside remember_password, and the colon must follow the closing quote directly, as
// AddMember writes it.
size_t FindKey(std::string_view object, std::string_view key) {
    std::string pattern;
    pattern.reserve(key.size() + 3);
    pattern.append("\"").append(key).append("\":");
    const size_t at = object.find(pattern);
    return at == std::string_view::npos ? at : at + pattern.size();
}

// Text the reader gets back byte for byte: no quote ends it early, no backslash or control byte
// is in doubt.
bool IsPlainFileText(std::string_view text) {
    for (char c : text) {
        // Through unsigned char, bytes of 0x80 and up, as in UTF-8 names, are not mistaken for
        // negative values below 0x20.
        const unsigned char b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || b < 0x20) return false;
    }
    return true;
}

// Writes key and value as they stand, so callers must pass text that IsPlainFileText accepts or a
// fixed word.
void AddMember(std::string& out, int indent, std::string_view key, std::string_view value,
               bool quoted, bool last) {
    out.append(static_cast<size_t>(indent), ' ');
    out.append("\"").append(key).append("\": ");
    if (quoted) out.append("\"");
    out.append(value);
    if (quoted) out.append("\"");
    out.append(last ? "\n" : ",\n");
}

}  // namespace

std::string FindJsonStringValue(std::string_view object, std::string_view key) {
    const size_t after = FindKey(object, key);
    if (after == std::string_view::npos) return {};
    const size_t open = object.find('"', after);
    if (open == std::string_view::npos) return {};
    const size_t close = object.find('"', open + 1);
    if (close == std::string_view::npos) return {};
    return std::string(object.substr(open + 1, close - open - 1));
}

bool FindJsonBoolValue(std::string_view object, std::string_view key, bool fallback) {
    const size_t after = FindKey(object, key);
    if (after == std::string_view::npos) return fallback;
    const size_t at = object.find_first_of("tf01", after);
    if (at == std::string_view::npos) return fallback;
    return object[at] == 't' || object[at] == '1';
}

SavedLogins ParseSavedLogins(std::string_view text, const UnprotectFunction& unprotect) {
    SavedLogins out;
    // The quoted key with its colon is 15 characters, so a shorter text cannot hold it.
    if (text.size() >= 15) {
        const size_t after = FindKey(text, "last_account");
        if (after != std::string_view::npos) {
            const size_t open = text.find('"', after);
            const size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
            if (close != std::string_view::npos) {
                out.lastAccount = std::string(text.substr(open + 1, close - open - 1));
            }
        }
    }
    size_t pos = 0;
    while (true) {
        // The first brace found is the one that opens the whole file, so the first object runs
        // from there to the end of the first account. Its look-ups still work because no outer key
        // shares a name with an account's; keep it so when adding one.
        const size_t open = text.find('{', pos);
        if (open == std::string_view::npos) break;
        const size_t close = text.find('}', open);
        if (close == std::string_view::npos) break;
        const std::string_view object = text.substr(open, close - open + 1);
        // Moves on before the checks below, so an object skipped by continue is not found again.
        pos = close;

        SavedAccount account;
        account.first = FindJsonStringValue(object, "first_name");
        // Also drops the outer braces of a file with an empty account list.
        if (account.first.empty()) continue;
        account.last = FindJsonStringValue(object, "last_name");
        std::string stored = FindJsonStringValue(object, "password");
        account.rememberPassword = FindJsonBoolValue(object, "remember_password", true);
        if (SecretSealer::IsSealed(stored)) {
            std::optional<std::string> plain = unprotect ? unprotect(stored) : std::nullopt;
            if (plain) {
                account.password = std::move(*plain);
            } else {
                std::printf(
                    "[SavedLogins] A remembered password could not be unlocked; its field stays "
                    "empty.\n");
                account.keptSealed = std::move(stored);
            }
        } else {
            account.password = std::move(stored);
        }
        out.accounts.push_back(std::move(account));
    }
    return out;
}

std::string FormatSavedLogins(const SavedLogins& logins, const ProtectFunction& protect) {
    std::string out = "{\n";
    AddMember(out, 2, "last_account", IsPlainFileText(logins.lastAccount) ? logins.lastAccount : "",
              true, false);
    // Filtered before writing, so the last entry is known and gets no trailing comma.
    std::vector<const SavedAccount*> kept;
    for (const SavedAccount& a : logins.accounts) {
        if (IsPlainFileText(a.first) && IsPlainFileText(a.last)) kept.push_back(&a);
    }
    out += "  \"accounts\": [\n";
    for (size_t i = 0; i < kept.size(); ++i) {
        const SavedAccount& a = *kept[i];
        std::string password;
        // A password in memory wins over a kept sealed one. What is written comes from protect or
        // keptSealed, or else is empty: a plain password that cannot be sealed is left out of the
        // file.
        if (a.rememberPassword && !a.password.empty()) {
            std::optional<std::string> sealed = protect ? protect(a.password) : std::nullopt;
            if (sealed && IsPlainFileText(*sealed)) password = std::move(*sealed);
        } else if (a.rememberPassword && IsPlainFileText(a.keptSealed)) {
            password = a.keptSealed;
        }
        out += "    {\n";
        AddMember(out, 6, "first_name", a.first, true, false);
        AddMember(out, 6, "last_name", a.last, true, false);
        AddMember(out, 6, "password", password, true, false);
        AddMember(out, 6, "remember_password", a.rememberPassword ? "true" : "false", false, true);
        out += i + 1 < kept.size() ? "    },\n" : "    }\n";
    }
    out += "  ]\n}\n";
    return out;
}

SavedLogins LoadSavedLogins(const std::filesystem::path& folder, SecretStore& secrets) {
    std::ifstream in(folder / kFileName, std::ios::binary);
    if (!in) return {};
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseSavedLogins(
        text, [&secrets](std::string_view sealed) { return secrets.Unprotect(sealed); });
}

bool SaveSavedLogins(const std::filesystem::path& folder, const SavedLogins& logins,
                     SecretStore& secrets) {
    const std::string text = FormatSavedLogins(
        logins, [&secrets](std::string_view plain) { return secrets.Protect(plain); });
    std::string error;
    if (!WriteFileAtomic((folder / kFileName).string(), text, error, 0600)) {
        std::printf("[SavedLogins] save failed: %s\n", error.c_str());
        return false;
    }
    return true;
}

// The result points into logins.accounts, so it is good only until that vector changes, for
// instance when RememberLogin adds an account.
const SavedAccount* PickStartAccount(const SavedLogins& logins) {
    if (logins.accounts.empty()) return nullptr;
    if (!logins.lastAccount.empty()) {
        for (const SavedAccount& a : logins.accounts) {
            if (a.first + " " + a.last == logins.lastAccount ||
                a.first + "_" + a.last == logins.lastAccount) {
                return &a;
            }
        }
    }
    return &logins.accounts.front();
}

const SavedAccount* FindAccount(const SavedLogins& logins, std::string_view first,
                                std::string_view last) {
    for (const SavedAccount& a : logins.accounts) {
        if (a.first == first && a.last == last) return &a;
    }
    return nullptr;
}

void RememberLogin(SavedLogins& logins, const std::string& first, const std::string& last,
                   const std::string& password, bool remember) {
    // The cast is allowed because logins itself arrives here as non-const; it saves a second copy
    // of the search.
    SavedAccount* account = const_cast<SavedAccount*>(FindAccount(logins, first, last));
    if (!account) {
        logins.accounts.push_back({first, last, "", remember, ""});
        account = &logins.accounts.back();
    }
    account->rememberPassword = remember;
    account->password = remember ? password : std::string();
    // Otherwise FormatSavedLogins would write the old sealed value back when the new password is
    // empty.
    account->keptSealed.clear();
    logins.lastAccount = first + " " + last;
}

}  // namespace kt::app
