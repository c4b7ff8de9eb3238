#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "base/typed_error.h"

namespace kestrum {

enum class CredentialErrorCode {
    unavailable,  // no keyring answered: nothing was read or written
    locked,       // the keyring stayed locked: the credential may be there, but cannot be read now
    failed,       // the keyring answered with an error
};
using CredentialError = TypedError<CredentialErrorCode>;

// The keyring's item: the credential, the server it was issued for and how.
struct StoredCredential {
    std::string secret;  // exactly as written
    // None on an item written before items named their server.
    std::optional<std::string> server;
    // Whether the credential is a password sign-in's token (revoked at sign-out) rather
    // than an API key; none on an item written before items said so.
    std::optional<bool> passwordSignIn;

    bool operator==(const StoredCredential&) const = default;
};

// The one item that holds the service credential, readable by both programs.
// Failures throw CredentialError; the credential is never kept anywhere else. A
// call may wait for the user (an unlock prompt): never make one on the main
// thread. A stop request ends the wait (the call then throws).
class CredentialStore {
public:
    // Whether a locked keyring may ask the user to unlock it.
    enum class Unlock { ask, never };

    virtual ~CredentialStore() = default;
    // None when there is no item; throws locked when the keyring stays locked.
    virtual std::optional<StoredCredential> read(Unlock unlock, std::stop_token stop) = 0;
    // Replaces the item (an item of an earlier version too) with one that names its
    // server and, when `item.passwordSignIn` is set, how it was issued.
    virtual void write(const StoredCredential& item, std::stop_token stop) = 0;
    // Deleting an item that does not exist is not an error.
    virtual void remove(std::stop_token stop) = 0;
};

}  // namespace kestrum
