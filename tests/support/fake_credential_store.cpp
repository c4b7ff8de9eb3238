/*
 * Holds at most one credential in memory and lets a test decide how calls on it fail. The setters
 * change flags that the calls read under the one mutex. A read first waits while reads are held,
 * then checks for an unavailable keyring, then for a locked one. Locking stops reads but neither
 * writes nor removal.
 */
#include "support/fake_credential_store.h"

namespace kestrum::testing {

// The caller must already hold mutex_: the flag is read here without locking.
void FakeCredentialStore::throwIfUnavailable() const {
    if (unavailable_) throw CredentialError(CredentialErrorCode::unavailable, "No keyring is available.");
}

std::optional<StoredCredential> FakeCredentialStore::read(Unlock unlock, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // The wait gives false when a stop is requested while reads are still held. If they are not
    // held, it gives true even after a stop request.
    if (!released_.wait(lock, stop, [&] { return !holdReads_; })) {
        throw CredentialError(CredentialErrorCode::unavailable, "The keyring call was cancelled.");
    }
    throwIfUnavailable();
    if (locked_) {
        // Counted although the read still fails: the fake grants no unlock by itself.
        if (unlock == Unlock::ask) ++unlocks_;
        throw CredentialError(CredentialErrorCode::locked, "The keyring is locked.");
    }
    return value_;
}

void FakeCredentialStore::write(const StoredCredential& item, std::stop_token) {
    std::lock_guard lock(mutex_);
    throwIfUnavailable();
    if (refuseWrites_) throw CredentialError(CredentialErrorCode::failed, "The keyring refused the write.");
    value_ = item;
    ++writes_;
}

// Plants an item past every failure flag, and leaves writes_ unchanged.
void FakeCredentialStore::write(const std::string& credential, std::optional<std::string> server) {
    std::lock_guard lock(mutex_);
    value_ = StoredCredential{credential, std::move(server), std::nullopt};
}

void FakeCredentialStore::remove(std::stop_token) {
    std::lock_guard lock(mutex_);
    throwIfUnavailable();
    value_.reset();
}

void FakeCredentialStore::setUnavailable(bool value) {
    std::lock_guard lock(mutex_);
    unavailable_ = value;
}

void FakeCredentialStore::setRefuseWrites(bool value) {
    std::lock_guard lock(mutex_);
    refuseWrites_ = value;
}

void FakeCredentialStore::setLocked(bool value) {
    std::lock_guard lock(mutex_);
    locked_ = value;
}

void FakeCredentialStore::setHoldReads(bool value) {
    std::lock_guard lock(mutex_);
    holdReads_ = value;
    released_.notify_all();
}

int FakeCredentialStore::unlocks() const {
    std::lock_guard lock(mutex_);
    return unlocks_;
}

std::optional<std::string> FakeCredentialStore::stored() const {
    std::lock_guard lock(mutex_);
    if (!value_) return std::nullopt;
    return value_->secret;
}

std::optional<StoredCredential> FakeCredentialStore::item() const {
    std::lock_guard lock(mutex_);
    return value_;
}

int FakeCredentialStore::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

}  // namespace kestrum::testing
