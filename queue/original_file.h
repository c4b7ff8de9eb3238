#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "queue/record_json.h"

namespace kestrum {

class PinnedFile;

// One original file on disk as it was when it was shared, to be moved to the Trash
// once its upload is done.
struct OriginalFile {
    std::string path;   // absolute
    std::int64_t size = 0;  // 0 when it could not be read at share time
    std::optional<std::chrono::system_clock::time_point> modified;

    bool operator==(const OriginalFile&) const = default;

    // Whether the file at `path` is still the regular file that was shared: the same
    // size, and a modification time less than a second from the recorded one (a time
    // recorded in whole seconds still matches), or any time when none was recorded.
    // A link or a folder in its place, or nothing there, is not.
    bool isUnchanged() const;
    // The same test on the file as it was opened, so that the file checked is the
    // file that is then moved.
    bool isUnchanged(const PinnedFile& file) const;

    // {"path", "size", "modified" when set}, the date in the file's own form.
    nlohmann::json toJson(DateForm form) const;
    // None when the value is not such an object.
    static std::optional<OriginalFile> fromJson(const nlohmann::json& json, DateForm form);
};

}  // namespace kestrum
