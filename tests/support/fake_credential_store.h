#pragma once

#include <condition_variable>
#include <stop_token>
#include <mutex>
#include <optional>
#include <string>

#include "platform/desktop/credential_store.h"

namespace kestrum::testing {

// A keyring in memory that can be made unreachable, locked, or made to refuse
// writes, and whose reads can be held (as while its unlock prompt is up).
class FakeCredentialStore final : public CredentialStore {
public:
    std::optional<StoredCredential> read(Unlock unlock, std::stop_token stop) override;
    void write(const StoredCredential& item, std::stop_token stop) override;
    void remove(std::stop_token stop) override;

    // An item as earlier versions left it: without its server (the first ones), or
    // with its server but without saying how it was issued.
    void write(const std::string& credential, std::optional<std::string> server = std::nullopt);
    void remove() { remove(std::stop_token()); }

    void setUnavailable(bool value);
    void setRefuseWrites(bool value);
    // While locked, reads throw locked; `unlocks()` counts the reads that asked the
    // user to unlock.
    void setLocked(bool value);
    int unlocks() const;
    // While held, reads wait (until released, or their stop request).
    void setHoldReads(bool value);
    // The stored secret.
    std::optional<std::string> stored() const;
    std::optional<StoredCredential> item() const;
    int writes() const;

private:
    void throwIfUnavailable() const;

    mutable std::mutex mutex_;
    std::optional<StoredCredential> value_;
    bool unavailable_ = false;
    bool refuseWrites_ = false;
    bool locked_ = false;
    bool holdReads_ = false;
    std::condition_variable_any released_;
    int unlocks_ = 0;
    int writes_ = 0;
};

}  // namespace kestrum::testing
