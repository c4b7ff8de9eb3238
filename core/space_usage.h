#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrum {

// The account's storage, in bytes.
struct SpaceUsage {
    std::int64_t used = 0;
    std::optional<std::int64_t> available;  // the quota; none when unknown

    // "1.2 GB of 10 GB used", or "1.2 GB used" without a quota.
    std::string summary() const;

    bool operator==(const SpaceUsage&) const = default;
};

}  // namespace kestrum
