#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/conversion_settings.h"
#include "core/kestrum_client.h"
#include "core/upload_backend.h"
#include "platform/desktop/credential_store.h"
#include "platform/system/settings_file.h"

namespace kestrum {

// Keys of the settings both programs share.
namespace SettingsKey {
inline constexpr const char* serverURL = "serverURL";
inline constexpr const char* conversion = "conversion";
inline constexpr const char* uploadBackend = "uploadBackend";
inline constexpr const char* accountEmail = "accountEmail";
inline constexpr const char* accountName = "accountName";
inline constexpr const char* signedInWithPassword = "signedInWithPassword";
inline constexpr const char* lastFolderID = "lastFolderID";
inline constexpr const char* removeAfterUpload = "removeAfterUpload";
inline constexpr const char* backgroundUploads = "backgroundUploads";
inline constexpr const char* apiKey = "apiKey";
inline constexpr const char* defaultUploadBackendID = "defaultUploadBackendID";
}  // namespace SettingsKey

// The service's address when none (or nothing usable) is stored.
std::string defaultServerURL();

// The settings file both programs share, wherever it can be read or written; this
// program's own beside it only when the shared folder cannot be made.
std::filesystem::path sharedSettingsPath();

// How a credential was obtained: a password sign-in's token is revoked at sign-out.
enum class CredentialOrigin { apiKey, passwordSignIn };

// Typed access to the shared settings file and the credential in the keyring.
// Nothing is cached: every read goes to the file or the keyring, so what the other
// program wrote is seen at once. Writes of plain settings never report an error
// (a failure is logged and the old value stays); the credential's do.
class SettingsStore {
public:
    // What an upload that waits for the credential says while the keyring stays locked.
    static constexpr std::string_view keyringLockedText = "Unlock your keyring to finish this upload.";

    // Revokes a password sign-in's token on the service (server address, token);
    // a stop request ends the call.
    using TokenRevoker =
        std::function<void(const std::string& serverURL, const std::string& token, std::stop_token stop)>;

    SettingsStore(SettingsFile file, std::shared_ptr<CredentialStore> credentials);

    // The process's instance, on sharedSettingsPath() and the desktop keyring.
    static SettingsStore& shared();

    // The credential, trimmed, with the server it goes to: the stored server address
    // (the default when none is stored). None when missing or blank, and none (sign
    // in again) unless it was issued for that server: settings that cannot be read
    // (or whose "serverURL" is not a text), an item that names another server, or
    // an item of an earlier version (which names none) without a stored address
    // never pair with the default. A value left
    // under "apiKey" moves into the keyring first, and leaves the file only once the
    // keyring has confirmed it. Throws CredentialError when no keyring answers or it
    // stays locked. May wait for the user (an unlock prompt, unless `unlock` is
    // never): not on the main thread.
    struct Credential {
        std::string secret;
        std::string server;
    };
    std::optional<Credential> pairedCredential(std::stop_token stop = {},
                                               CredentialStore::Unlock unlock = CredentialStore::Unlock::ask) const;
    // The secret of pairedCredential().
    std::optional<std::string> credential(std::stop_token stop = {}) const;
    // A non-blank text replaces the credential, kept with the server it was issued
    // for and how; none deletes it. Throws CredentialError. Not on the main thread.
    void setCredential(const std::optional<std::string>& credential, const std::string& server,
                       std::stop_token stop = {}, CredentialOrigin origin = CredentialOrigin::apiKey) const;
    // Whether the keyring is locked now, asked without an unlock prompt.
    bool keyringLocked(std::stop_token stop = {}) const;

    // The stored server address, normalised; the default when none (or nothing
    // usable) is stored, and when the settings cannot be read.
    std::string serverURL() const;
    // As serverURL(), but none when the settings cannot be read or their "serverURL"
    // is not a text: a caller that would contact the server contacts nothing then.
    std::optional<std::string> readableServerURL() const;
    // A client for the paired credential and its server on the shared HTTP session;
    // none when signed out. Throws CredentialError as pairedCredential() does.
    std::optional<KestrumClient> client(std::stop_token stop = {}) const;
    // The same on another HTTP session.
    std::optional<KestrumClient> client(std::shared_ptr<HttpClient> session, std::stop_token stop = {}) const;
    // What is stored under "conversion": nothing, settings, or a value that does not
    // decode (kept as it is: it may come from a newer version of the other program).
    struct StoredConversion {
        bool present = false;
        std::optional<ConversionSettings> decoded;
    };
    StoredConversion storedConversion() const;
    // The stored settings; the defaults when none are stored or they do not decode.
    ConversionSettings conversion() const;
    void setConversion(const ConversionSettings& settings) const;
    // The cached backend of the stored server: a backend read from another server,
    // or one stored without its server, gives none (it is read again).
    std::optional<UploadBackend> uploadBackend() const;
    // Caches the backend with the server it was read from; its JSON keeps the three
    // keys every reader needs and adds "server".
    void setUploadBackend(const UploadBackend& backend, const std::string& server) const;
    // The backend used when none is cached and the service's drive page cannot be
    // read: driver "s3" with direct upload, its id from "defaultUploadBackendID"
    // (this build's value when none is stored).
    UploadBackend defaultUploadBackend() const;

    // Plain typed values; a value of another type reads as none.
    std::optional<std::string> text(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    void setText(std::string_view key, const std::string& value) const;
    // As setText, but throws SettingsError when the file cannot be written: for a
    // value that must not silently keep its old one.
    void setTextOrThrow(std::string_view key, const std::string& value) const;
    void setBoolean(std::string_view key, bool value) const;
    void setInteger(std::string_view key, std::int64_t value) const;
    void remove(std::string_view key) const;

    // Revokes a password sign-in's token (through the revoker, failures ignored) on
    // the server the keyring item names, whatever the settings hold now (an item of an
    // earlier version, which names neither its server nor how it was issued: the
    // stored address and password flag, when they can be read), then
    // always clears the credential, "apiKey", the account, the password flag and the
    // last folder. Server, conversion defaults, backend and switches stay. A stop
    // request cuts the revocation short; the rest still happens.
    void signOut(std::stop_token stop = {}) const;
    void setTokenRevoker(TokenRevoker revoker) { revoker_ = std::move(revoker); }

    const SettingsFile& file() const { return file_; }

private:
    void write(std::string_view key, nlohmann::json value) const;
    void erase(std::string_view key) const;

    SettingsFile file_;
    std::shared_ptr<CredentialStore> credentials_;
    TokenRevoker revoker_;
};

}  // namespace kestrum
