#pragma once

#include <atomic>
#include <chrono>

#include "platform/desktop/credential_store.h"

namespace kestrum {

// The credential in the desktop's keyring through the Secret Service API (GNOME
// Keyring, KWallet, KeePassXC), as one item with a fixed schema: the attribute
// "service" finds it, "server" names the server it was issued for and
// "passwordSignIn" whether sign-out revokes it (items of earlier versions lack
// them). Every call blocks its thread, for as long as an unlock prompt is up; a
// stop request cancels it at once.
class SecretServiceCredentialStore final : public CredentialStore {
public:
    // Right after login the keyring may not be unlocked yet, so the first read of
    // the process that fails is tried once more after `firstReadRetryDelay`. An
    // unlock prompt is waited for until the user answers it, the keyring is unlocked
    // elsewhere, the caller stops, or, unanswered, `promptLimit` has passed (the item
    // then stays locked); a prompt no longer waited for stays up for the user.
    explicit SecretServiceCredentialStore(
        std::chrono::milliseconds firstReadRetryDelay = std::chrono::milliseconds(1500),
        std::chrono::milliseconds promptLimit = std::chrono::minutes(5));

    std::optional<StoredCredential> read(Unlock unlock, std::stop_token stop) override;
    void write(const StoredCredential& item, std::stop_token stop) override;
    void remove(std::stop_token stop) override;

private:
    std::optional<StoredCredential> lookup(Unlock unlock, const std::stop_token& stop);

    const std::chrono::milliseconds retryDelay_;
    const std::chrono::milliseconds promptLimit_;
    std::atomic<bool> firstRead_{true};
};

}  // namespace kestrum
