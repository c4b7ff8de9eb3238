#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/credential_store.h"

namespace kestrum::testing {

// A keyring in memory that can be made unreachable or made to refuse writes.
class FakeCredentialStore final : public CredentialStore {
public:
    std::optional<std::string> read() override;
    void write(const std::string& credential) override;
    void remove() override;

    void setUnavailable(bool value);
    void setRefuseWrites(bool value);
    std::optional<std::string> stored() const;
    int writes() const;

private:
    void throwIfUnavailable() const;

    mutable std::mutex mutex_;
    std::optional<std::string> value_;
    bool unavailable_ = false;
    bool refuseWrites_ = false;
    int writes_ = 0;
};

}  // namespace kestrum::testing
