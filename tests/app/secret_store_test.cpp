/*
 * Tests how a password is sealed, kept in the saved logins and opened again. SecretSealer is tried
 * directly with fixed keys, while SecretStore runs in child processes that share nothing but a
 * private keyring and the files in a temporary folder. A child reports through its exit code, 0
 * for success and another number for a failed check, because its memory is lost to the parent. The
 * last test takes the secret service away and expects a refusal.
 */
#include "app/secret_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <list>
#include <set>

#include "app/saved_logins.h"
#include "tests/app/test_keys.h"
#include "tests/core/temp_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/test_keyring.h"

namespace kt::app {
namespace {

TEST(SecretSealerTest, SealedTextOpensOnlyWithItsKeyAndUndamaged) {
    SecretSealer sealer(testing::FilledKey(1));
    // A quote, a backslash, a space and a two-byte UTF-8 letter, so the text would need escaping
    // in JSON if it were stored as it is.
    const std::string plain = "p\"a\\ss w\xc3\xb6rd";
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        std::optional<std::string> sealed = sealer.Seal(plain);
        ASSERT_TRUE(sealed);
        EXPECT_TRUE(SecretSealer::IsSealed(*sealed));
        // Marker and base64 hold neither character, so sealed text fits into a JSON string without
        // escaping.
        EXPECT_EQ(sealed->find_first_of("\"\\"), std::string::npos);
        // nonce 12 + text 14 + tag 16 = 42 bytes, 56 base64 characters.
        EXPECT_EQ(sealed->size(), 7u + 56u);
        seen.insert(*sealed);
        EXPECT_EQ(sealer.Open(*sealed), plain);
    }
    EXPECT_EQ(seen.size(), 4u) << "every seal takes a fresh nonce";

    const std::string sealed = *sealer.Seal(plain);
    SecretSealer other(testing::FilledKey(2));
    // A wrong key must give no result at all, not garbled text; the tag does not match.
    EXPECT_FALSE(other.Open(sealed));
    // The marker "ktsec1:" is 7 characters, so substr(7) removes exactly that. Cutting 4
    // characters takes off one base64 group, so the rest still decodes and the tag has to catch
    // the loss. "AAAA" decodes to 3 bytes, less than the nonce alone. The last case swaps a
    // character for one that is sure to differ.
    const struct {
        const char* what;
        std::string text;
    } bad[] = {
        {"plain text", plain},
        {"no marker", sealed.substr(7)},
        {"marker only", "ktsec1:"},
        {"truncated", sealed.substr(0, sealed.size() - 4)},
        {"short blob", "ktsec1:AAAA"},
        {"flipped byte",
         sealed.substr(0, 20) + (sealed[20] == 'A' ? "B" : "A") + sealed.substr(21)},
    };
    for (const auto& b : bad) EXPECT_FALSE(sealer.Open(b.text)) << b.what;
    // An empty password seals to a nonce and a tag, and must open as empty text, which is not the
    // same as the missing value a failure gives.
    EXPECT_EQ(sealer.Open(*sealer.Seal("")), "");
}

// The Secret Service is a per-process connection in libsecret, so every use runs in a child
// process of its own, against the private keyring started here.
class SecretStoreKeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keyring.Start()) << "dbus-daemon or gnome-keyring-daemon did not come up";
        // The children inherit these variables, which is how a SecretStore in them reaches this
        // keyring and not the user's own.
        for (const auto& [k, v] : keyring.Env()) env.emplace_back(k.c_str(), v);
    }
    test::TestKeyring keyring;
    // A list builds each entry in place and leaves it there as more are added, where a vector
    // would have to move or copy them. Declared after the keyring, the entries are destroyed
    // before it.
    std::list<test::ScopedEnv> env;
    test::TempFolder dir;
};

TEST_F(SecretStoreKeyringTest, ProtectedPasswordOpensInAnotherProcess) {
    const std::string sealedPath = (dir.path() / "sealed.txt").string();
    // The sealed text comes back through a file, since what the child holds in memory ends with
    // it. The second child starts with a new store, so it can open the text only with a key
    // obtained from the keyring.
    EXPECT_EXIT(
        {
            SecretStore store;
            std::optional<std::string> sealed = store.Protect("hunter2");
            if (!sealed || !SecretSealer::IsSealed(*sealed)) ::_exit(2);
            std::FILE* f = std::fopen(sealedPath.c_str(), "wb");
            std::fwrite(sealed->data(), 1, sealed->size(), f);
            std::fclose(f);
            // The same store opens its own text without asking the service again.
            ::_exit(store.Unprotect(*sealed) == "hunter2" ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string sealed = test::ReadFile(sealedPath);
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(sealed.find("hunter2"), std::string::npos);
    EXPECT_EXIT(
        {
            SecretStore store;
            ::_exit(store.Unprotect(sealed) == "hunter2" ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SecretStoreKeyringTest, CorruptedValueReadsEmptyAndSurvivesASave) {
    const std::string folder = dir.path().string();
    EXPECT_EXIT(
        {
            SecretStore store;
            SavedLogins logins;
            logins.lastAccount = "Test Resident";
            logins.accounts.push_back({"Test", "Resident", "good", true, ""});
            logins.accounts.push_back({"Other", "One", "other", true, ""});
            ::_exit(SaveSavedLogins(folder, logins, store) ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
    std::string text = test::ReadFile(dir.path() / "saved_logins.json");
    // The search for the marker starts at "Other", which passes over the first account's sealed
    // password.
    const size_t other = text.find("ktsec1:", text.find("Other"));
    ASSERT_NE(other, std::string::npos);
    // Offset 10 is the fourth character after the 7-character marker. Swapping it for another
    // base64 letter keeps length and form, so the value still looks sealed but no longer opens.
    text[other + 10] = text[other + 10] == 'Q' ? 'R' : 'Q';
    // Read after the damage, as this exact text must still be in the file after the later save.
    const std::string damaged = FindJsonStringValue(text.substr(text.find("Other")), "password");
    dir.Write("saved_logins.json", text);

    // The damaged account loads with an empty password while the other one is unaffected. Changing
    // the first account's password then gives the save something new to write.
    EXPECT_EXIT(
        {
            SecretStore store;
            SavedLogins logins = LoadSavedLogins(folder, store);
            if (logins.accounts.size() != 2) ::_exit(2);
            if (logins.accounts[0].password != "good") ::_exit(3);
            if (!logins.accounts[1].password.empty()) ::_exit(4);
            RememberLogin(logins, "Test", "Resident", "newer", true);
            ::_exit(SaveSavedLogins(folder, logins, store) ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string after = test::ReadFile(dir.path() / "saved_logins.json");
    // The value is written back unchanged although it loaded as empty, so saving one account does
    // not wipe another's unreadable password. The new password must not appear in plain form.
    EXPECT_NE(after.find("\"password\": \"" + damaged + "\""), std::string::npos);
    EXPECT_EQ(after.find("newer"), std::string::npos);
}

// The viewer's items in the private keyring, as the Secret Service lists them to anyone: the
// object paths of every item stored under the viewer's key schema.
std::string ViewerKeyringItems(const test::TestKeyring& keyring, const test::TempFolder& dir) {
    test::ChildProcess search;
    test::ChildProcess::Options o;
    o.args = {"gdbus",
              "call",
              "--session",
              "--dest",
              "org.freedesktop.secrets",
              "--object-path",
              "/org/freedesktop/secrets",
              "--method",
              "org.freedesktop.Secret.Service.SearchItems",
              "{'xdg:schema': 'org.rodarezaded.SavedLoginsKey'}"};
    o.setEnv = keyring.Env();
    o.outputFile = (dir.path() / "search.txt").string();
    int status = -1;
    // The exit status means something only after a normal exit, hence the order of the checks. A
    // failure returns non-empty text, so a test that expects no items fails instead of passing.
    if (!search.Start(o) || !search.Wait(std::chrono::seconds(60), &status) || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return "search failed: " + test::ReadFile(o.outputFile);
    const std::string out = test::ReadFile(o.outputFile);
    // SearchItems answers with two lists, unlocked and locked items, so a key in a locked
    // collection is found too. Without any item path in the reply the result is empty.
    return out.find("/org/freedesktop/secrets/collection/") == std::string::npos ? "" : out;
}

// Opening the login screen reads the saved logins; with a sealed password in the file and no key
// in the keyring, reading must not make a key (a new keyring entry, and perhaps a prompt to
// unlock the keyring, for a person who only looked at the login screen). Saving a password is
// what makes one.
TEST_F(SecretStoreKeyringTest, ReadingSavedLoginsNeverCreatesAKey) {
    const std::string folder = dir.path().string();
    // This key is not in the keyring, so the file holds a well-formed sealed password that the
    // store has no key for.
    SecretSealer other(testing::FilledKey(3));
    dir.Write("saved_logins.json",
              "{\n  \"last_account\": \"Test Resident\",\n  \"accounts\": [\n    {\n"
              "      \"first_name\": \"Test\",\n      \"last_name\": \"Resident\",\n"
              "      \"password\": \"" +
                  *other.Seal("hunter2") +
                  "\",\n      \"remember_password\": true\n    }\n  ]\n}\n");
    ASSERT_EQ(ViewerKeyringItems(keyring, dir), "") << "the keyring started with a key";
    // The account must still be listed, with an empty password, so the login screen can show it.
    EXPECT_EXIT(
        {
            SecretStore store;
            SavedLogins logins = LoadSavedLogins(folder, store);
            if (logins.accounts.size() != 1) ::_exit(2);
            ::_exit(logins.accounts[0].password.empty() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ViewerKeyringItems(keyring, dir), "")
        << "reading the saved logins wrote a new key into the user's keyring";

    // The counterpart to the checks above: once a password is protected the same search finds an
    // item, which shows that its empty results meant there was no key.
    EXPECT_EXIT(
        {
            SecretStore store;
            ::_exit(store.Protect("hunter2") ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(ViewerKeyringItems(keyring, dir), "") << "saving a password made no key to find";
}

TEST(SecretStoreNoServiceTest, NothingIsSealedAndTheLineIsLoggedOnce) {
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::string(test::TestKeyring::kNoServiceBus));
    // Three calls fail but the log must equal one line exactly, so a repeated message fails the
    // test. The text given to Unprotect has the marker, so it is not refused merely as plain text.
    // The log is copied to stderr because gtest shows a child's stderr when the test fails.
    EXPECT_EXIT(
        {
            ::testing::internal::CaptureStdout();
            SecretStore store;
            const bool none = !store.Protect("a") && !store.Protect("b") &&
                              !store.Unprotect("ktsec1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
            const std::string log = ::testing::internal::GetCapturedStdout();
            std::fprintf(stderr, "%s", log.c_str());
            const bool once = log ==
                              "[SavedLogins] No secret service; passwords are not "
                              "remembered.\n";
            ::_exit(none && once ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kt::app
