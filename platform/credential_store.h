#pragma once

#include <optional>
#include <string>

#include "base/typed_error.h"

namespace kestrum {

enum class CredentialErrorCode {
    unavailable,  // no keyring answered: nothing was read or written
    failed,       // the keyring answered with an error
};
using CredentialError = TypedError<CredentialErrorCode>;

// The one item that holds the service credential, readable by both programs.
// Failures throw CredentialError; the credential is never kept anywhere else.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored text exactly as written; none when there is no item.
    virtual std::optional<std::string> read() = 0;
    virtual void write(const std::string& credential) = 0;
    // Deleting an item that does not exist is not an error.
    virtual void remove() = 0;
};

}  // namespace kestrum
