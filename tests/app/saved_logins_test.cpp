/*
 * Turns saved accounts into JSON text and back through protect and unprotect functions supplied by
 * the caller, so most of the password handling is tested without a keyring. A remembered password
 * is written sealed, with the prefix ktsec1:, or as an empty string if sealing fails. A sealed
 * value that cannot be opened gives an empty password, but its text stays with the account and is
 * written out again by the next save. The remaining tests cover the choice of the start account,
 * the update after a login, and the file on disk.
 */
#include "app/saved_logins.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/secret_store.h"
#include "tests/app/test_keys.h"
#include "tests/core/temp_folder.h"

namespace kt::app {
namespace {

// Pairs sealing and opening under one fixed key, so text sealed by Protect() opens with
// Unprotect(). Both functions capture `this`, so the object must outlive them.
struct Sealing {
    SecretSealer sealer{testing::FilledKey(7)};
    ProtectFunction Protect() {
        return [this](std::string_view p) { return sealer.Seal(p); };
    }
    UnprotectFunction Unprotect() {
        return [this](std::string_view s) { return sealer.Open(s); };
    }
};

// An empty optional means that sealing failed. It stands in for a session without secret storage.
ProtectFunction NoProtection() {
    return [](std::string_view) { return std::optional<std::string>(); };
}

TEST(SavedLoginsFormatTest, LayoutForZeroOneAndTwoAccounts) {
    SavedLogins none;
    EXPECT_EQ(FormatSavedLogins(none, NoProtection()),
              "{\n  \"last_account\": \"\",\n  \"accounts\": [\n  ]\n}\n");

    SavedLogins one;
    one.lastAccount = "Jane Doe";
    // Remembering is off, so "pw" must not reach the text even though the record holds it.
    one.accounts.push_back({"Jane", "Doe", "pw", false, ""});
    EXPECT_EQ(FormatSavedLogins(one, NoProtection()),
              "{\n"
              "  \"last_account\": \"Jane Doe\",\n"
              "  \"accounts\": [\n"
              "    {\n"
              "      \"first_name\": \"Jane\",\n"
              "      \"last_name\": \"Doe\",\n"
              "      \"password\": \"\",\n"
              "      \"remember_password\": false\n"
              "    }\n"
              "  ]\n"
              "}\n");

    Sealing s;
    SavedLogins two = one;
    two.accounts.push_back({"Test", "Resident", "secret", true, ""});
    const std::string text = FormatSavedLogins(two, s.Protect());
    // The head ends with the seal's prefix and the tail starts after the sealed text. What lies
    // between is checked by opening it, not by comparing characters.
    const std::string head =
        "{\n"
        "  \"last_account\": \"Jane Doe\",\n"
        "  \"accounts\": [\n"
        "    {\n"
        "      \"first_name\": \"Jane\",\n"
        "      \"last_name\": \"Doe\",\n"
        "      \"password\": \"\",\n"
        "      \"remember_password\": false\n"
        "    },\n"
        "    {\n"
        "      \"first_name\": \"Test\",\n"
        "      \"last_name\": \"Resident\",\n"
        "      \"password\": \"ktsec1:";
    ASSERT_EQ(text.substr(0, head.size()), head);
    const std::string tail =
        "\",\n"
        "      \"remember_password\": true\n"
        "    }\n"
        "  ]\n"
        "}\n";
    ASSERT_EQ(text.substr(text.size() - tail.size()), tail);
    // The plain password must not appear anywhere in the text.
    EXPECT_EQ(text.find("secret"), std::string::npos);
    // The sealed value reads back to the password, and the whole file reads back to the record.
    SavedLogins back = ParseSavedLogins(text, s.Unprotect());
    ASSERT_EQ(back.accounts.size(), 2u);
    EXPECT_EQ(back.lastAccount, "Jane Doe");
    EXPECT_EQ(back.accounts[1].password, "secret");
    EXPECT_TRUE(back.accounts[1].rememberPassword);
    EXPECT_FALSE(back.accounts[0].rememberPassword);
}

// The reader returns backslashes as written and does not undo escapes, so a name with a quote, a
// backslash or a control character could not come back unchanged. Such accounts are left out
// whole, and such a last account is written as empty; of the five accounts one remains.
TEST(SavedLoginsFormatTest, NamesTheReaderCannotReadAreNotWritten) {
    SavedLogins logins;
    logins.lastAccount = "Bad\"Name X";
    logins.accounts.push_back({"Bad\"Name", "X", "", false, ""});
    logins.accounts.push_back({"Back\\slash", "X", "", false, ""});
    logins.accounts.push_back({"Tab\tName", "X", "", false, ""});
    logins.accounts.push_back({"Good", "Na\nme", "", false, ""});
    logins.accounts.push_back({"Fine", "Name", "", false, ""});
    const std::string text = FormatSavedLogins(logins, NoProtection());
    EXPECT_NE(text.find("\"last_account\": \"\",\n"), std::string::npos);
    SavedLogins back = ParseSavedLogins(text, {});
    ASSERT_EQ(back.accounts.size(), 1u);
    EXPECT_EQ(back.accounts[0].first, "Fine");
}

// The flag stays true although the password is lost, so the user's choice to remember survives a
// save without secret storage.
TEST(SavedLoginsFormatTest, NoSecretStorageWritesAnEmptyPassword) {
    SavedLogins logins;
    logins.accounts.push_back({"Test", "Resident", "secret", true, ""});
    const std::string text = FormatSavedLogins(logins, NoProtection());
    EXPECT_NE(text.find("\"password\": \"\",\n"), std::string::npos);
    EXPECT_NE(text.find("\"remember_password\": true\n"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
}

// Pins how lenient the reader is. A missing remember_password counts as true, 0 counts as false,
// and accounts are found even if the array has another name, as with "y". A key needs its colon
// directly after the closing quote. An account without a first name or without its closing brace
// is dropped, while a last_account read before it stays.
TEST(SavedLoginsReaderTest, EdgeCases) {
    const struct {
        const char* what;
        std::string text;
        std::string lastAccount;
        std::vector<std::tuple<std::string, std::string, std::string, bool>> accounts;
    } cases[] = {
        {"empty", "", "", {}},
        {"tiny", "{\"a\":\"b\"}", "", {}},
        {"plain older file",
         "{\"last_account\": \"jane doe\", \"accounts\": [{\"first_name\": \"jane\", "
         "\"last_name\": \"doe\", \"password\": \"plain\", \"remember_password\": true}]}",
         "jane doe",
         {{"jane", "doe", "plain", true}}},
        {"no remember member counts as remembered",
         "{\"accounts\":[{\"first_name\":\"a\",\"last_name\":\"b\",\"password\":\"p\"}]}",
         "",
         {{"a", "b", "p", true}}},
        {"remember false keeps the plain text but not the flag",
         "{\"accounts\":[{\"first_name\":\"a\",\"last_name\":\"b\",\"password\":\"p\","
         "\"remember_password\": false}]}",
         "",
         {{"a", "b", "p", false}}},
        {"remember as a digit",
         "{\"x\":0,\"y\":[{\"first_name\":\"a\",\"remember_password\": 0}]}",
         "",
         {{"a", "", "", false}}},
        {"no first name is skipped",
         "{\"last_account\":\"q\",\"accounts\":[{\"last_name\":\"b\"},{\"first_name\":\"c\"}]}",
         "q",
         {{"c", "", "", true}}},
        {"a blank before the colon is no key",
         "{\"accounts\":[{\"first_name\" : \"a\"},{\"first_name\":\"b\"}]}",
         "",
         {{"b", "", "", true}}},
        {"backslashes stay as written",
         "{\"accounts\":[{\"first_name\":\"a\\\\\",\"last_name\":\"b\\n\"}]}",
         "",
         {{"a\\\\", "b\\n", "", true}}},
        {"unterminated value", "{\"accounts\":[{\"first_name\":\"abc}]", "", {}},
        {"unterminated object",
         "{\"last_account\":\"x y\",\"accounts\":[{\"first_name\":\"a\"",
         "x y",
         {}},
    };
    for (const auto& c : cases) {
        // No unprotect function is given: these passwords are plain text and are returned as they
        // stand.
        SavedLogins got = ParseSavedLogins(c.text, {});
        EXPECT_EQ(got.lastAccount, c.lastAccount) << c.what;
        // Fatal, because the loop below indexes both lists up to the expected size.
        ASSERT_EQ(got.accounts.size(), c.accounts.size()) << c.what;
        for (size_t i = 0; i < c.accounts.size(); ++i) {
            const auto& [first, last, password, remember] = c.accounts[i];
            EXPECT_EQ(got.accounts[i].first, first) << c.what;
            EXPECT_EQ(got.accounts[i].last, last) << c.what;
            EXPECT_EQ(got.accounts[i].password, password) << c.what;
            EXPECT_EQ(got.accounts[i].rememberPassword, remember) << c.what;
        }
    }
}

// Follows sealed passwords through a load with the wrong key, a login and a save, and then a load
// with the right key. Without the kept values, one start with a locked keyring would wipe the
// stored passwords.
TEST(SavedLoginsReaderTest, UnreadableSealedValueIsKeptForTheNextSave) {
    Sealing s;
    SavedLogins logins;
    logins.lastAccount = "Test Resident";
    logins.accounts.push_back({"Test", "Resident", "secret", true, ""});
    logins.accounts.push_back({"Other", "One", "pw2", true, ""});
    const std::string text = FormatSavedLogins(logins, s.Protect());

    // Another key (a new keyring) cannot open them: both fields empty, the values kept.
    SecretSealer other(testing::FilledKey(9));
    ::testing::internal::CaptureStdout();
    SavedLogins back =
        ParseSavedLogins(text, [&other](std::string_view v) { return other.Open(v); });
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[SavedLogins] A remembered password could not be unlocked"),
              std::string::npos);
    ASSERT_EQ(back.accounts.size(), 2u);
    EXPECT_EQ(back.accounts[0].password, "");
    EXPECT_EQ(back.accounts[1].password, "");

    // A login of the first account replaces its value; the second is written back unchanged
    // and still opens with the right key.
    RememberLogin(back, "Test", "Resident", "newpw", true);
    const std::string saved = FormatSavedLogins(back, s.Protect());
    // The search starts at "Other" to skip the first account's password and find the second one's.
    const std::string secondSealed =
        FindJsonStringValue(text.substr(text.find("Other")), "password");
    EXPECT_NE(saved.find(secondSealed), std::string::npos);
    SavedLogins again = ParseSavedLogins(saved, s.Unprotect());
    ASSERT_EQ(again.accounts.size(), 2u);
    EXPECT_EQ(again.accounts[0].password, "newpw");
    EXPECT_EQ(again.accounts[1].password, "pw2");

    // A damaged value is treated the same way.
    std::string damaged = text;
    // The prefix is 7 characters long, so offset 12 is the sixth character after it, in the first
    // account's value. Flipping its lowest bit changes the sealed data but leaves the prefix
    // recognisable.
    damaged[damaged.find("ktsec1:") + 12] ^= 1;
    SavedLogins broken = ParseSavedLogins(damaged, s.Unprotect());
    EXPECT_EQ(broken.accounts[0].password, "");
    // The damaged text is kept as well, although the right key was used.
    EXPECT_FALSE(broken.accounts[0].keptSealed.empty());
}

// "jane doe" and "jane_doe" both select index 1, the first of two equal names. An unknown or empty
// last account falls back to index 0.
TEST(SavedLoginsPickTest, StartAccountFollowsTheLastAccount) {
    SavedLogins logins;
    logins.accounts = {{"anne", "x", "", true, ""},
                       {"jane", "doe", "", true, ""},
                       {"jane", "doe", "second", true, ""}};
    const struct {
        std::string last;
        size_t index;
    } cases[] = {{"jane doe", 1}, {"jane_doe", 1}, {"nobody", 0}, {"", 0}, {"anne x", 0}};
    for (const auto& c : cases) {
        logins.lastAccount = c.last;
        ASSERT_NE(PickStartAccount(logins), nullptr);
        // Compares addresses, because the two jane doe records differ just in their password. The
        // result points into `accounts`, so it must not be kept while that list grows.
        EXPECT_EQ(PickStartAccount(logins), &logins.accounts[c.index]) << c.last;
    }
    // With no accounts there is nothing to fall back to; callers must expect null.
    EXPECT_EQ(PickStartAccount(SavedLogins{}), nullptr);
}

// With duplicates the first match is updated and the second left alone. Names are compared with
// case, so "Jane" does not match "jane" and becomes a third account.
TEST(SavedLoginsPickTest, RememberLoginUpdatesTheFirstMatchOrAppends) {
    SavedLogins logins;
    logins.accounts = {{"jane", "doe", "old", true, ""}, {"jane", "doe", "second", true, ""}};
    RememberLogin(logins, "jane", "doe", "typed", true);
    EXPECT_EQ(logins.accounts[0].password, "typed");
    EXPECT_EQ(logins.accounts[1].password, "second");
    // Turning remembering off keeps the account but blanks its password, even though one was
    // typed.
    RememberLogin(logins, "jane", "doe", "typed", false);
    EXPECT_EQ(logins.accounts[0].password, "");
    EXPECT_FALSE(logins.accounts[0].rememberPassword);
    RememberLogin(logins, "Jane", "doe", "p", true);
    ASSERT_EQ(logins.accounts.size(), 3u);
    EXPECT_EQ(logins.accounts[2].first, "Jane");
    // The last account is the first and last name joined by a space, the form that
    // PickStartAccount looks up.
    EXPECT_EQ(logins.lastAccount, "Jane doe");
}

TEST(SavedLoginsFileTest, SaveWritesAPrivateFileAndReportsFailure) {
    test::TempFolder dir;
    // Without a Secret Service on this process's bus, nothing can be sealed.
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent"));
    SecretStore secrets;
    SavedLogins logins;
    logins.lastAccount = "Test Resident";
    // There is no password to seal, so the save succeeds without secret storage and the file can
    // be compared with the unprotected format below.
    logins.accounts.push_back({"Test", "Resident", "", false, ""});
    ASSERT_TRUE(SaveSavedLogins(dir.path(), logins, secrets));
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "saved_logins.json").c_str(), &st), 0);
    // The mask drops the file type bits; 0600 lets the owner read and write and gives nobody else
    // access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test::ReadFile(dir.path() / "saved_logins.json"),
              FormatSavedLogins(logins, NoProtection()));
    SavedLogins back = LoadSavedLogins(dir.path(), secrets);
    ASSERT_EQ(back.accounts.size(), 1u);
    EXPECT_EQ(back.lastAccount, "Test Resident");
    // A folder that does not exist loads as an empty record, not as an error.
    EXPECT_TRUE(LoadSavedLogins(dir.path() / "missing", secrets).accounts.empty());

    ::testing::internal::CaptureStdout();
    // Saving does not create the folder. The name in the message shows that the text is written to
    // a .tmp file first, so this failure comes before saved_logins.json is touched.
    EXPECT_FALSE(SaveSavedLogins(dir.path() / "missing", logins, secrets));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[SavedLogins] save failed: cannot write " +
                  (dir.path() / "missing/saved_logins.json.tmp").string() + "\n");
}

}  // namespace
}  // namespace kt::app
