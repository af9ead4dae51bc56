// Feeds arbitrary text to the saved-logins reader, with sealed passwords opened by a sealer of a
// fixed key: reading must never crash, and what it read must survive a save and a second read
// (accounts with names the file can hold keep their names, flags and remembered passwords). The
// seeds hold passwords sealed under this key (which open) and under another (which stay sealed),
// so the mutations start on the sealed path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/saved_logins.h"
#include "app/secret_store.h"
#include "fuzz/fuzz_support.h"

namespace {

const kt::app::SecretSealer& Sealer() {
    static const kt::app::SecretSealer sealer([] {
        kt::app::SecretSealer::Key key{};
        key.fill(0x5a);
        return key;
    }());
    return sealer;
}

bool Plain(const std::string& text) {
    for (char c : text) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return true;
}

}  // namespace

// The reader logs a line for each value it cannot open; keep the fuzzer's output readable.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return kt::fuzzing::QuietStdout(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto open = [](std::string_view s) { return Sealer().Open(s); };
    const auto seal = [](std::string_view p) { return Sealer().Seal(p); };
    const kt::app::SavedLogins first = kt::app::ParseSavedLogins(text, open);
    const std::string saved = kt::app::FormatSavedLogins(first, seal);
    const kt::app::SavedLogins second = kt::app::ParseSavedLogins(saved, open);
    size_t next = 0;
    for (const kt::app::SavedAccount& a : first.accounts) {
        if (!Plain(a.first) || !Plain(a.last)) continue;
        if (next >= second.accounts.size()) std::abort();
        const kt::app::SavedAccount& b = second.accounts[next++];
        if (a.first != b.first || a.last != b.last || a.rememberPassword != b.rememberPassword) {
            std::abort();
        }
        if (a.rememberPassword && !a.password.empty() && a.password != b.password) std::abort();
        // A sealed value this key cannot open is written back as it was read.
        if (a.rememberPassword && a.password.empty() && !a.keptSealed.empty() &&
            Plain(a.keptSealed) && a.keptSealed != b.keptSealed)
            std::abort();
    }
    if (next != second.accounts.size()) std::abort();
    return 0;
}
