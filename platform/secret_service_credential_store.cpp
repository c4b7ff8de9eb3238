/*
 * Stores, reads and deletes one secret in the desktop keyring through libsecret's blocking calls.
 * The same schema and attribute pair go into each call, so a read finds what an earlier write
 * stored; changing either would orphan existing items. GLib errors all pass through throwFrom(),
 * which separates an unreachable keyring from a refusal.
 */
#include "platform/secret_service_credential_store.h"

#include <thread>

#include <libsecret/secret.h>

namespace kestrum {

namespace {

constexpr const char* kServiceAttribute = "service";
constexpr const char* kServiceValue = "com.kestrums.uploader";
constexpr const char* kItemLabel = "Kestrum Uploader service credential";

const SecretSchema* schema() {
    // The attribute list ends at the null name.
    static const SecretSchema value = {
        "com.kestrums.uploader.Credential",
        SECRET_SCHEMA_NONE,
        {
            {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

// Turns a GError into the typed error; frees it.
[[noreturn]] void throwFrom(GError* error) {
    // D-Bus and I/O errors mean the service could not be reached or used, which the user can mend
    // by starting or unlocking a keyring.
    const bool noService = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                           g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT);
    // Copied before g_error_free(), which frees the message too.
    const std::string detail = error->message != nullptr ? error->message : "unknown error";
    g_error_free(error);
    if (noService) {
        throw CredentialError(CredentialErrorCode::unavailable,
                              "No keyring is available to keep your Kestrum sign-in safe. Start or unlock "
                              "your desktop's keyring (such as GNOME Keyring or KWallet), then try again.");
    }
    throw CredentialError(CredentialErrorCode::failed, "The keyring refused the Kestrum sign-in: " + detail);
}

}  // namespace

SecretServiceCredentialStore::SecretServiceCredentialStore(std::chrono::milliseconds firstReadRetryDelay)
    : retryDelay_(firstReadRetryDelay) {}

std::optional<std::string> SecretServiceCredentialStore::lookup() {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, kServiceAttribute, kServiceValue,
                                                nullptr);
    if (error != nullptr) throwFrom(error);
    // Null without an error means that no such item exists.
    if (secret == nullptr) return std::nullopt;
    std::string value(secret);
    secret_password_free(secret);
    return value;
}

std::optional<std::string> SecretServiceCredentialStore::read() {
    // exchange() hands true to exactly one caller, even when threads read at once. The first read
    // uses up the retry whether or not it fails.
    if (!firstRead_.exchange(false)) return lookup();
    try {
        return lookup();
    } catch (const CredentialError&) {
        // Blocks the calling thread for the delay; a second failure goes to the caller.
        std::this_thread::sleep_for(retryDelay_);
        return lookup();
    }
}

void SecretServiceCredentialStore::write(const std::string& credential) {
    GError* error = nullptr;
    // An item with the same attributes is replaced, so repeated writes do not pile up.
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, kItemLabel,
                                                       credential.c_str(), nullptr, &error, kServiceAttribute,
                                                       kServiceValue, nullptr);
    if (error != nullptr) throwFrom(error);
    if (!stored) {
        throw CredentialError(CredentialErrorCode::failed, "The keyring did not store the Kestrum sign-in.");
    }
}

void SecretServiceCredentialStore::remove() {
    GError* error = nullptr;
    // The returned flag, whether anything was deleted, is not looked at: removing an absent
    // credential is no error.
    secret_password_clear_sync(schema(), nullptr, &error, kServiceAttribute, kServiceValue, nullptr);
    if (error != nullptr) throwFrom(error);
}

}  // namespace kestrum
