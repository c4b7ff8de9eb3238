#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrum {

// Where the service wants file contents to go.
struct UploadBackend {
    std::string id;
    std::string driver;  // "s3": S3-compatible storage
    bool directUpload = false;

    // Exactly "s3" with direct upload goes to storage; anything else is form-data.
    bool usesStorageRoutes() const { return driver == "s3" && directUpload; }

    bool operator==(const UploadBackend&) const = default;

    nlohmann::json toJson() const;
    // All three keys required, with their types.
    static std::optional<UploadBackend> fromJson(const nlohmann::json& json);
    std::string encode() const;
    static std::optional<UploadBackend> decode(std::string_view text);
};

}  // namespace kestrum
