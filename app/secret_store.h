#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kt::app {

// Seals short secrets with one 32-byte key: AES-256-GCM with a fresh random 96-bit nonce, written
// as "ktsec1:" + base64(nonce, ciphertext, tag). The text holds no double quote or backslash, so
// it can stand in a JSON string as it is. Any thread; the key is wiped on destruction.
class SecretSealer {
public:
    static constexpr std::string_view kMarker = "ktsec1:";
    using Key = std::array<uint8_t, 32>;

    explicit SecretSealer(const Key& key) : key_(key) {}
    ~SecretSealer();
    SecretSealer(const SecretSealer&) = delete;
    SecretSealer& operator=(const SecretSealer&) = delete;

    // Empty only when the cipher itself fails.
    std::optional<std::string> Seal(std::string_view plain) const;
    // The plain text, or nothing when the text is not sealed, is damaged or was sealed with
    // another key.
    std::optional<std::string> Open(std::string_view sealed) const;

    static bool IsSealed(std::string_view text) {
        return text.substr(0, kMarker.size()) == kMarker;
    }

private:
    Key key_;
};

// The user's secret storage: the desktop's Secret Service keeps one random key for the viewer,
// made on first use and fetched only when a secret is sealed or opened; the secrets themselves
// are sealed with it (SecretSealer) and kept wherever the caller likes. Without a Secret
// Service (no session bus, no keyring) nothing can be sealed or opened, and the first attempt
// logs "[SavedLogins] No secret service; passwords are not remembered." once. Main thread only.
class SecretStore {
public:
    SecretStore();
    ~SecretStore();
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    std::optional<std::string> Protect(std::string_view plain);
    std::optional<std::string> Unprotect(std::string_view sealed);

private:
    enum class KeyState { NotAsked, Ready, Missing, Unavailable };
    // Asks the Secret Service for the key; makes and stores one when `create` is set and none
    // exists yet.
    const SecretSealer* GetSealer(bool create);
    void ReportUnavailable();

    KeyState state_ = KeyState::NotAsked;
    std::optional<SecretSealer> sealer_;
    bool reported_ = false;
};

}  // namespace kt::app
