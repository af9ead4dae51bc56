/*
 * Encrypts and decrypts short texts with AES-256-GCM and keeps the key in the desktop's secret
 * storage. Protect and Unprotect both go through GetSealer, which looks the key up on first need,
 * remembers the outcome in state_ and hands out the one SecretSealer built from it. Once the state
 * is Ready or Unavailable, this object does not ask the service again. Temporary copies of a
 * loaded key are wiped as soon as the sealer holds its own.
 */
#include "app/secret_store.h"

#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "core/llsd.h"

namespace kt::app {

namespace {

constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// Bound to every sealed text, so a blob made by another program with the same key opens nowhere.
constexpr std::string_view kAssociated = "RodarEzaded saved login";

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

const SecretSchema* KeySchema() {
    static const SecretSchema schema = {
        "org.rodarezaded.SavedLoginsKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}
// Store and lookup must use the same attribute value: with another one the existing key is not
// found, a new one is made, and texts sealed before no longer open.
constexpr const char* kPurpose = "saved-logins";

}  // namespace

SecretSealer::~SecretSealer() { OPENSSL_cleanse(key_.data(), key_.size()); }

// The blob is nonce, ciphertext, tag. A 5-byte text gives 12 + 5 + 16 = 33 bytes, which is 44
// base64 characters, 51 with the marker.
std::optional<std::string> SecretSealer::Seal(std::string_view plain) const {
    std::vector<uint8_t> blob(kNonceBytes + plain.size() + kTagBytes);
    // GCM must not see the same nonce twice under one key, so a failed random source ends the call
    // instead of sealing with the zeroed bytes.
    if (RAND_bytes(blob.data(), static_cast<int>(kNonceBytes)) != 1) return std::nullopt;
    Cipher ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    // The order matters: cipher, nonce length, key and nonce, associated data (null output), then
    // the text; the tag can be read only after the final step. The first failure skips the rest.
    bool ok = ctx &&
              EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), blob.data()) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &n,
                                reinterpret_cast<const uint8_t*>(kAssociated.data()),
                                static_cast<int>(kAssociated.size())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), blob.data() + kNonceBytes, &n,
                                reinterpret_cast<const uint8_t*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              static_cast<size_t>(n) == plain.size() &&
              EVP_EncryptFinal_ex(ctx.get(), blob.data() + kNonceBytes + n, &n) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                                  blob.data() + kNonceBytes + plain.size()) == 1;
    if (!ok) return std::nullopt;
    return std::string(kMarker) + Base64Encode(blob.data(), blob.size());
}

std::optional<std::string> SecretSealer::Open(std::string_view sealed) const {
    if (!IsSealed(sealed)) return std::nullopt;
    std::vector<uint8_t> blob = Base64Decode(sealed.substr(kMarker.size()));
    // Guards the subtraction below, which would wrap around for a shorter blob. Exactly 28 bytes
    // passes and stands for an empty text.
    if (blob.size() < kNonceBytes + kTagBytes) return std::nullopt;
    const size_t cipherBytes = blob.size() - kNonceBytes - kTagBytes;
    std::string plain(cipherBytes, '\0');
    Cipher ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    int finalBytes = 0;
    bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key_.data(), blob.data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &n,
                          reinterpret_cast<const uint8_t*>(kAssociated.data()),
                          static_cast<int>(kAssociated.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()), &n,
                          blob.data() + kNonceBytes, static_cast<int>(cipherBytes)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes,
                            blob.data() + kNonceBytes + cipherBytes) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()) + n, &finalBytes) ==
            1;
    // The text is decrypted before the final step checks the tag, so on a mismatch the buffer
    // already holds unverified output; it is wiped and not returned.
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

SecretStore::SecretStore() = default;
SecretStore::~SecretStore() = default;

void SecretStore::ReportUnavailable() {
    if (reported_) return;
    reported_ = true;
    std::printf("[SavedLogins] No secret service; passwords are not remembered.\n");
    std::fflush(stdout);
}

const SecretSealer* SecretStore::GetSealer(bool create) {
    if (state_ == KeyState::Ready) return &*sealer_;
    if (state_ == KeyState::Unavailable) return nullptr;
    // A Missing key with create set falls through to another lookup, so a key stored in the
    // meantime is used rather than replaced.
    if (state_ == KeyState::Missing && !create) return nullptr;

    GError* error = nullptr;
    gchar* stored =
        secret_password_lookup_sync(KeySchema(), nullptr, &error, "purpose", kPurpose, nullptr);
    // A lookup that merely finds nothing returns null without an error, so an error means the
    // service could not answer.
    if (error) {
        g_error_free(error);
        state_ = KeyState::Unavailable;
        return nullptr;
    }
    if (stored) {
        std::vector<uint8_t> bytes = Base64Decode(stored);
        secret_password_free(stored);
        SecretSealer::Key key{};
        if (bytes.size() != key.size()) {
            // Someone else's value under our name: leave it alone rather than lose what it seals.
            OPENSSL_cleanse(bytes.data(), bytes.size());
            state_ = KeyState::Unavailable;
            return nullptr;
        }
        std::copy(bytes.begin(), bytes.end(), key.begin());
        OPENSSL_cleanse(bytes.data(), bytes.size());
        sealer_.emplace(key);
        OPENSSL_cleanse(key.data(), key.size());
        state_ = KeyState::Ready;
        return &*sealer_;
    }
    state_ = KeyState::Missing;
    if (!create) return nullptr;

    SecretSealer::Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return nullptr;
    std::string text = Base64Encode(key.data(), key.size());
    // Stored before the sealer is built, so no text is sealed with a key that the service did not
    // accept.
    const gboolean ok = secret_password_store_sync(KeySchema(), SECRET_COLLECTION_DEFAULT,
                                                   "RodarEzaded saved logins key", text.c_str(),
                                                   nullptr, &error, "purpose", kPurpose, nullptr);
    OPENSSL_cleanse(text.data(), text.size());
    if (!ok || error) {
        if (error) g_error_free(error);
        OPENSSL_cleanse(key.data(), key.size());
        state_ = KeyState::Unavailable;
        return nullptr;
    }
    sealer_.emplace(key);
    OPENSSL_cleanse(key.data(), key.size());
    state_ = KeyState::Ready;
    return &*sealer_;
}

std::optional<std::string> SecretStore::Protect(std::string_view plain) {
    const SecretSealer* sealer = GetSealer(true);
    if (!sealer) {
        ReportUnavailable();
        return std::nullopt;
    }
    return sealer->Seal(plain);
}

std::optional<std::string> SecretStore::Unprotect(std::string_view sealed) {
    // No key is created here: a new one could not open a text sealed earlier. A Missing key gives
    // nothing without the log line, which is kept for Unavailable.
    const SecretSealer* sealer = GetSealer(false);
    if (!sealer) {
        if (state_ == KeyState::Unavailable) ReportUnavailable();
        return std::nullopt;
    }
    return sealer->Open(sealed);
}

}  // namespace kt::app
