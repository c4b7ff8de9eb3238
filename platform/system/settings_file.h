#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/typed_error.h"

namespace kestrum {

enum class SettingsErrorCode { cannotRead, cannotWrite };
using SettingsError = TypedError<SettingsErrorCode>;

// One JSON object in a file that both programs read and change. Every read goes to
// the file, so the other program's last write is seen at once. Every change runs
// under an flock on a lock file beside it and replaces the file atomically (temp,
// fsync, rename), so two processes that change different keys lose neither.
class SettingsFile {
public:
    explicit SettingsFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // The whole object; empty when the file is missing, unreadable or not an object.
    nlohmann::json read() const;
    // The whole object; empty when the file is missing; none when it is there but
    // cannot be read or holds no JSON object (garbage, a folder).
    std::optional<nlohmann::json> readIfReadable() const;
    // One value; none when absent.
    std::optional<nlohmann::json> value(std::string_view key) const;

    void set(std::string_view key, nlohmann::json value) const;
    void remove(std::string_view key) const;
    // Changes the object in place under the lock; throws SettingsError when the file
    // cannot be read (other than missing), or the new one cannot be written (a file or
    // folder made read-only too); the old file then stays as it was. A change that
    // changes nothing writes nothing.
    void update(const std::function<void(nlohmann::json&)>& change) const;

    // Whether the file can be used: its folder exists or can be made. Whether the file
    // can be read or written does not matter: settings that cannot be written are
    // still read, and settings that cannot be read name no server.
    static bool usable(const std::filesystem::path& path);

private:
    std::filesystem::path path_;
};

}  // namespace kestrum
