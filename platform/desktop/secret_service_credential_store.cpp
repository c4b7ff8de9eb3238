#include "platform/desktop/secret_service_credential_store.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <libsecret/secret.h>

#include "base/clock.h"

namespace kestrum {

namespace {

constexpr const char* kServiceAttribute = "service";
constexpr const char* kServiceValue = "com.kestrums.uploader";
constexpr const char* kServerAttribute = "server";
constexpr const char* kItemLabel = "Kestrum Uploader service credential";

const SecretSchema* schema() {
    static const SecretSchema value = {
        "com.kestrums.uploader.Credential",
        SECRET_SCHEMA_NONE,
        {
            {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {kServerAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

const char* const kNoKeyring =
    "No keyring is available to keep your Kestrum sign-in safe. Start or unlock your desktop's keyring (such as "
    "GNOME Keyring or KWallet), then try again.";
const char* const kLocked = "Your keyring is locked. Unlock it to let Kestrum Uploader use your sign-in.";

// Turns a GError into the typed error; frees it.
[[noreturn]] void throwFrom(GError* error) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const bool locked = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED);
    const bool noService = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                           g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT);
    const std::string detail = error->message != nullptr ? error->message : "unknown error";
    g_error_free(error);
    if (cancelled) throw CredentialError(CredentialErrorCode::unavailable, "The keyring call was cancelled.");
    if (locked) throw CredentialError(CredentialErrorCode::locked, kLocked);
    if (noService) throw CredentialError(CredentialErrorCode::unavailable, kNoKeyring);
    throw CredentialError(CredentialErrorCode::failed, "The keyring refused the Kestrum sign-in: " + detail);
}

// A GCancellable that a stop request cancels, for as long as it lives.
class Cancellation {
public:
    explicit Cancellation(const std::stop_token& stop) : cancellable_(g_cancellable_new()) {
        callback_.emplace(stop, [cancellable = cancellable_] { g_cancellable_cancel(cancellable); });
    }
    ~Cancellation() {
        // The callback goes first: it must not run on a freed cancellable.
        callback_.reset();
        g_object_unref(cancellable_);
    }
    Cancellation(const Cancellation&) = delete;
    Cancellation& operator=(const Cancellation&) = delete;

    GCancellable* get() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::optional<std::stop_callback<std::function<void()>>> callback_;
};

// A keyring connection of this call's own, not the process-wide one that libsecret
// keeps: it follows the session bus the environment names now, and a keyring that
// was restarted answers the next call.
class Service {
public:
    explicit Service(GCancellable* cancellable) {
        GError* error = nullptr;
        service_ = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable,
                                            &error);
        if (error != nullptr) throwFrom(error);
    }
    ~Service() {
        if (service_ != nullptr) g_object_unref(service_);
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    SecretService* get() const { return service_; }

private:
    SecretService* service_ = nullptr;
};

GHashTable* attributesOf(const std::optional<std::string>& server) {
    if (!server) return secret_attributes_build(schema(), kServiceAttribute, kServiceValue, nullptr);
    return secret_attributes_build(schema(), kServiceAttribute, kServiceValue, kServerAttribute, server->c_str(),
                                   nullptr);
}

// The items of this schema, unlocked ones first.
GList* findItems(SecretService* service, GCancellable* cancellable) {
    GHashTable* attributes = attributesOf(std::nullopt);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(service, schema(), attributes, SECRET_SEARCH_ALL, cancellable, &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) throwFrom(error);
    return items;
}

void freeItems(GList* items) { g_list_free_full(items, g_object_unref); }

}  // namespace

SecretServiceCredentialStore::SecretServiceCredentialStore(std::chrono::milliseconds firstReadRetryDelay)
    : retryDelay_(firstReadRetryDelay) {}

std::optional<StoredCredential> SecretServiceCredentialStore::lookup(Unlock unlock, const std::stop_token& stop) {
    const Cancellation cancellation(stop);
    GCancellable* cancellable = cancellation.get();
    const Service service(cancellable);
    GList* items = findItems(service.get(), cancellable);
    if (items == nullptr) return std::nullopt;
    auto* item = SECRET_ITEM(items->data);
    std::optional<StoredCredential> found;
    try {
        if (secret_item_get_locked(item)) {
            if (unlock == Unlock::never) throw CredentialError(CredentialErrorCode::locked, kLocked);
            // Asks the user (the keyring's own prompt); dismissed, it stays locked.
            GList* asked = g_list_append(nullptr, item);
            GError* error = nullptr;
            const gint unlocked = secret_service_unlock_sync(service.get(), asked, cancellable, nullptr, &error);
            g_list_free(asked);
            if (error != nullptr) throwFrom(error);
            if (unlocked < 1) throw CredentialError(CredentialErrorCode::locked, kLocked);
        }
        GError* error = nullptr;
        secret_item_load_secret_sync(item, cancellable, &error);
        if (error != nullptr) throwFrom(error);
        SecretValue* value = secret_item_get_secret(item);
        if (value != nullptr) {
            const gchar* text = secret_value_get_text(value);
            found = StoredCredential{text != nullptr ? text : "", std::nullopt};
            secret_value_unref(value);
            GHashTable* attributes = secret_item_get_attributes(item);
            if (const auto* server = static_cast<const char*>(g_hash_table_lookup(attributes, kServerAttribute))) {
                found->server = server;
            }
            g_hash_table_unref(attributes);
        }
    } catch (...) {
        freeItems(items);
        throw;
    }
    freeItems(items);
    return found;
}

std::optional<StoredCredential> SecretServiceCredentialStore::read(Unlock unlock, std::stop_token stop) {
    if (!firstRead_.exchange(false)) return lookup(unlock, stop);
    try {
        return lookup(unlock, stop);
    } catch (const CredentialError& error) {
        // Locked after the user was asked: asking again at once would only annoy.
        const bool notYet = error.code() == CredentialErrorCode::unavailable ||
                            (error.code() == CredentialErrorCode::locked && unlock == Unlock::never);
        if (!notYet || stop.stop_requested()) throw;
        sleepFor(retryDelay_, stop);
        return lookup(unlock, stop);
    }
}

void SecretServiceCredentialStore::write(const std::string& credential, const std::string& server,
                                         std::stop_token stop) {
    const Cancellation cancellation(stop);
    const Service service(cancellation.get());
    // One item at a time: the one of another server, or of an earlier version, goes.
    GHashTable* any = attributesOf(std::nullopt);
    GError* error = nullptr;
    secret_service_clear_sync(service.get(), schema(), any, cancellation.get(), &error);
    g_hash_table_unref(any);
    if (error != nullptr) throwFrom(error);
    GHashTable* attributes = attributesOf(server);
    SecretValue* value = secret_value_new(credential.c_str(), -1, "text/plain");
    const gboolean stored = secret_service_store_sync(service.get(), schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                      kItemLabel, value, cancellation.get(), &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (error != nullptr) throwFrom(error);
    if (!stored) {
        throw CredentialError(CredentialErrorCode::failed, "The keyring did not store the Kestrum sign-in.");
    }
}

void SecretServiceCredentialStore::remove(std::stop_token stop) {
    const Cancellation cancellation(stop);
    const Service service(cancellation.get());
    GHashTable* attributes = attributesOf(std::nullopt);
    GError* error = nullptr;
    secret_service_clear_sync(service.get(), schema(), attributes, cancellation.get(), &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) throwFrom(error);
}

}  // namespace kestrum
