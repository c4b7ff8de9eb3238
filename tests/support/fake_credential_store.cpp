#include "support/fake_credential_store.h"

namespace kestrum::testing {

void FakeCredentialStore::throwIfUnavailable() const {
    if (unavailable_) throw CredentialError(CredentialErrorCode::unavailable, "No keyring is available.");
}

std::optional<std::string> FakeCredentialStore::read() {
    std::lock_guard lock(mutex_);
    throwIfUnavailable();
    return value_;
}

void FakeCredentialStore::write(const std::string& credential) {
    std::lock_guard lock(mutex_);
    throwIfUnavailable();
    if (refuseWrites_) throw CredentialError(CredentialErrorCode::failed, "The keyring refused the write.");
    value_ = credential;
    ++writes_;
}

void FakeCredentialStore::remove() {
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

std::optional<std::string> FakeCredentialStore::stored() const {
    std::lock_guard lock(mutex_);
    return value_;
}

int FakeCredentialStore::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

}  // namespace kestrum::testing
