#include "platform/desktop/secret_service_credential_store.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <libsecret/secret.h>

#include "base/clock.h"

namespace kestrum {

namespace {

constexpr const char* kServiceAttribute = "service";
constexpr const char* kServiceValue = "com.kestrums.uploader";
constexpr const char* kServerAttribute = "server";
// "true" or "false": whether sign-out revokes the credential (a password sign-in's token).
constexpr const char* kPasswordSignInAttribute = "passwordSignIn";
constexpr const char* kItemLabel = "Kestrum Uploader service credential";

const SecretSchema* schema() {
    static const SecretSchema value = {
        "com.kestrums.uploader.Credential",
        SECRET_SCHEMA_NONE,
        {
            {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {kServerAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
            {kPasswordSignInAttribute, SECRET_SCHEMA_ATTRIBUTE_BOOLEAN},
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

// The attributes that find the item; with an item, those that describe it too.
// Earlier versions find it by "service" alone and ignore what they do not know.
GHashTable* attributesOf(const StoredCredential* item) {
    GHashTable* attributes = secret_attributes_build(schema(), kServiceAttribute, kServiceValue, nullptr);
    if (item != nullptr && item->server) {
        g_hash_table_insert(attributes, g_strdup(kServerAttribute), g_strdup(item->server->c_str()));
    }
    if (item != nullptr && item->passwordSignIn) {
        g_hash_table_insert(attributes, g_strdup(kPasswordSignInAttribute),
                            g_strdup(*item->passwordSignIn ? "true" : "false"));
    }
    return attributes;
}

// The items of this schema, unlocked ones first.
GList* findItems(SecretService* service, GCancellable* cancellable) {
    GHashTable* attributes = attributesOf(nullptr);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(service, schema(), attributes, SECRET_SEARCH_ALL, cancellable, &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) throwFrom(error);
    return items;
}

void freeItems(GList* items) { g_list_free_full(items, g_object_unref); }

constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
// How often a prompt's wait looks whether the item was unlocked elsewhere.
constexpr guint kLockPollMilliseconds = 250;

// Whether the keyring says the item is locked now; an item it cannot tell about
// counts as locked.
bool itemLocked(GDBusConnection* bus, const char* owner, const char* itemPath, GCancellable* cancellable) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, owner, itemPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, cancellable, &error);
    if (reply == nullptr) {
        g_error_free(error);
        return true;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool locked = !g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return locked;
}

// The keyring's unlock prompt for one item, waited for on this thread. libsecret's
// own wait ends only with the prompt's Completed signal, which a keyring that shows
// one prompt at a time may never send for a prompt queued behind others'; so this
// wait also ends when the item was unlocked elsewhere, when the keyring leaves the
// bus, when the caller stops, and after `limit`. A prompt still up then is left to
// the user, never dismissed: gnome-keyring-daemon 42 aborts when a client dismisses
// an unlock prompt it is showing, taking every program's keyring with it. Answered
// later, it unlocks the keyring (or not) for whoever asks next; the answer is not
// waited for here.
class UnlockPrompt {
public:
    UnlockPrompt(GDBusConnection* bus, std::string owner, std::string path, GCancellable* stop)
        : bus_(bus), owner_(std::move(owner)), path_(std::move(path)), context_(g_main_context_new()), stop_(stop) {
        // Signals, the name's watch and the call's reply come to this thread's own context.
        g_main_context_push_thread_default(context_);
        // A stop wakes the wait. Not a cancellable source: GLib loses one that is
        // destroyed here while another thread is still cancelling.
        stopHandler_ = g_cancellable_connect(stop_, G_CALLBACK(onStopped), context_, nullptr);
        completed_ = g_dbus_connection_signal_subscribe(bus_, owner_.c_str(), kPromptInterface, "Completed",
                                                        path_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                        onCompleted, this, nullptr);
        watch_ = g_bus_watch_name_on_connection(bus_, owner_.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                onVanished, this, nullptr);
        callCancel_ = g_cancellable_new();
        promptCall_ = true;
        g_dbus_connection_call(bus_, owner_.c_str(), path_.c_str(), kPromptInterface, "Prompt",
                               g_variant_new("(s)", ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, callCancel_,
                               onPrompted, this);
    }

    ~UnlockPrompt() {
        g_dbus_connection_signal_unsubscribe(bus_, completed_);
        g_bus_unwatch_name(watch_);
        g_cancellable_cancel(callCancel_);
        // The call's callback runs once more (cancelled), and nothing may run after this object.
        while (promptCall_) g_main_context_iteration(context_, TRUE);
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_object_unref(callCancel_);
        // Returns once a handler running on the stopping thread is done with the context.
        g_cancellable_disconnect(stop_, stopHandler_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    UnlockPrompt(const UnlockPrompt&) = delete;
    UnlockPrompt& operator=(const UnlockPrompt&) = delete;

    // Runs the context until something happened, the caller stopped, or the next
    // look at the lock is due.
    void waitAWhile() {
        GSource* timer = g_timeout_source_new(kLockPollMilliseconds);
        g_source_set_callback(timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timer, context_);
        g_main_context_iteration(context_, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
    }

    bool completed = false;
    bool dismissed = false;
    bool vanished = false;
    bool failed = false;  // the keyring refused to show it

private:
    static void onCompleted(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                            GVariant* parameters, gpointer self) {
        auto* prompt = static_cast<UnlockPrompt*>(self);
        gboolean dismissed = TRUE;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bv)"))) g_variant_get(parameters, "(bv)", &dismissed, nullptr);
        prompt->completed = true;
        prompt->dismissed = dismissed;
    }
    static void onStopped(GCancellable*, gpointer context) { g_main_context_wakeup(static_cast<GMainContext*>(context)); }
    static void onVanished(GDBusConnection*, const gchar*, gpointer self) { static_cast<UnlockPrompt*>(self)->vanished = true; }
    static void onPrompted(GObject* source, GAsyncResult* result, gpointer self) {
        auto* prompt = static_cast<UnlockPrompt*>(self);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) g_variant_unref(reply);
        if (error != nullptr) {
            if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) prompt->failed = true;
            g_error_free(error);
        }
        prompt->promptCall_ = false;
    }

    GDBusConnection* bus_;
    std::string owner_;
    std::string path_;
    GMainContext* context_;
    guint completed_ = 0;
    guint watch_ = 0;
    GCancellable* stop_;
    gulong stopHandler_ = 0;
    GCancellable* callCancel_ = nullptr;
    bool promptCall_ = false;
};

// Asks the keyring to unlock the item, through its prompt when it wants one. True
// when the item is unlocked; false when it stays locked (the prompt dismissed or
// failed, or `limit` passed). Throws when the keyring is gone or the caller stopped.
bool unlockByPrompt(SecretService* service, SecretItem* item, GCancellable* cancellable,
                    std::chrono::milliseconds limit) {
    GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
    gchar* ownerName = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service));
    if (ownerName == nullptr) throw CredentialError(CredentialErrorCode::unavailable, kNoKeyring);
    const std::string owner = ownerName;
    g_free(ownerName);
    const std::string itemPath = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));

    GVariantBuilder paths;
    g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&paths, "o", itemPath.c_str());
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, owner.c_str(), "/org/freedesktop/secrets",
                                                  "org.freedesktop.Secret.Service", "Unlock",
                                                  g_variant_new("(ao)", &paths), G_VARIANT_TYPE("(aoo)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable, &error);
    if (reply == nullptr) throwFrom(error);
    GVariant* unlockedPaths = nullptr;
    const gchar* promptPath = nullptr;
    g_variant_get(reply, "(@ao&o)", &unlockedPaths, &promptPath);
    bool unlocked = false;
    GVariantIter iter;
    g_variant_iter_init(&iter, unlockedPaths);
    const gchar* path = nullptr;
    while (g_variant_iter_next(&iter, "&o", &path)) unlocked = unlocked || itemPath == path;
    g_variant_unref(unlockedPaths);
    const std::string prompted = promptPath;
    g_variant_unref(reply);
    if (unlocked || prompted == "/") return unlocked;

    const auto deadline = std::chrono::steady_clock::now() + limit;
    {
        UnlockPrompt prompt(bus, owner, prompted, cancellable);
        while (!prompt.completed && !prompt.vanished && !prompt.failed && !g_cancellable_is_cancelled(cancellable) &&
               std::chrono::steady_clock::now() < deadline && itemLocked(bus, owner.c_str(), itemPath.c_str(), cancellable)) {
            prompt.waitAWhile();
        }
        if (prompt.vanished) throw CredentialError(CredentialErrorCode::unavailable, kNoKeyring);
    }
    if (g_cancellable_is_cancelled(cancellable)) {
        throw CredentialError(CredentialErrorCode::unavailable, "The keyring call was cancelled.");
    }
    return !itemLocked(bus, owner.c_str(), itemPath.c_str(), cancellable);
}

}  // namespace

SecretServiceCredentialStore::SecretServiceCredentialStore(std::chrono::milliseconds firstReadRetryDelay,
                                                           std::chrono::milliseconds promptLimit)
    : retryDelay_(firstReadRetryDelay), promptLimit_(promptLimit) {}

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
            if (!unlockByPrompt(service.get(), item, cancellable, promptLimit_)) {
                throw CredentialError(CredentialErrorCode::locked, kLocked);
            }
        }
        GError* error = nullptr;
        secret_item_load_secret_sync(item, cancellable, &error);
        if (error != nullptr) throwFrom(error);
        SecretValue* value = secret_item_get_secret(item);
        if (value != nullptr) {
            const gchar* text = secret_value_get_text(value);
            found = StoredCredential{text != nullptr ? text : "", std::nullopt, std::nullopt};
            secret_value_unref(value);
            GHashTable* attributes = secret_item_get_attributes(item);
            if (const auto* server = static_cast<const char*>(g_hash_table_lookup(attributes, kServerAttribute))) {
                found->server = server;
            }
            const auto* how = static_cast<const char*>(g_hash_table_lookup(attributes, kPasswordSignInAttribute));
            if (how != nullptr && (std::string_view(how) == "true" || std::string_view(how) == "false")) {
                found->passwordSignIn = std::string_view(how) == "true";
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

void SecretServiceCredentialStore::write(const StoredCredential& item, std::stop_token stop) {
    const Cancellation cancellation(stop);
    const Service service(cancellation.get());
    // One item at a time: the one of another server, or of an earlier version, goes.
    GHashTable* any = attributesOf(nullptr);
    GError* error = nullptr;
    secret_service_clear_sync(service.get(), schema(), any, cancellation.get(), &error);
    g_hash_table_unref(any);
    if (error != nullptr) throwFrom(error);
    GHashTable* attributes = attributesOf(&item);
    SecretValue* value = secret_value_new(item.secret.c_str(), -1, "text/plain");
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
    GHashTable* attributes = attributesOf(nullptr);
    GError* error = nullptr;
    secret_service_clear_sync(service.get(), schema(), attributes, cancellation.get(), &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) throwFrom(error);
}

}  // namespace kestrum
