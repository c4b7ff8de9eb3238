#pragma once

#include <atomic>
#include <chrono>

#include "platform/credential_store.h"

namespace kestrum {

// The credential in the desktop's keyring through the Secret Service API (GNOME
// Keyring, KWallet, KeePassXC), as one item with a fixed schema and attribute.
class SecretServiceCredentialStore final : public CredentialStore {
public:
    // Right after login the keyring may not be unlocked yet, so the first read of
    // the process that fails is tried once more after `firstReadRetryDelay`.
    explicit SecretServiceCredentialStore(
        std::chrono::milliseconds firstReadRetryDelay = std::chrono::milliseconds(1500));

    std::optional<std::string> read() override;
    void write(const std::string& credential) override;
    void remove() override;

private:
    std::optional<std::string> lookup();

    const std::chrono::milliseconds retryDelay_;
    std::atomic<bool> firstRead_{true};
};

}  // namespace kestrum
