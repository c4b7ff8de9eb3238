#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "queue/record_json.h"

namespace kestrum {

// One original file on disk as it was when it was shared, to be moved to the Trash
// once its upload is done.
struct OriginalFile {
    std::string path;   // absolute
    std::int64_t size = 0;  // 0 when it could not be read at share time
    std::optional<std::chrono::system_clock::time_point> modified;

    bool operator==(const OriginalFile&) const = default;

    // {"path", "size", "modified" when set}, the date in the file's own form.
    nlohmann::json toJson(DateForm form) const;
    // None when the value is not such an object.
    static std::optional<OriginalFile> fromJson(const nlohmann::json& json, DateForm form);
};

}  // namespace kestrum
