#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/heap_optional.h"
#include "platform/system/uuid.h"
#include "queue/original_file.h"
#include "queue/photos_match.h"

namespace kestrum {

// One staged file of a queued job.
struct QueuedFile {
    Uuid id;
    std::string path;  // relative to the job's folder: "files/<ID>/<name>"
    std::string name;  // uploaded under this name
    std::int64_t size = 0;
    std::optional<std::string> error;  // the last upload failure, as shown
    // On the heap: a job holds its files by the hundred thousand, most without these.
    HeapOptional<PhotosMatch> match;  // set only when removal was asked and there is no original
    HeapOptional<OriginalFile> original;

    // The most of `error` that job.json keeps: it is only shown, and a job must stay
    // readable with an error on each of its files.
    static constexpr std::size_t maxStoredErrorBytes = 512;

    bool operator==(const QueuedFile&) const = default;

    // The staged path of a file: "files/", the id as upper-case text, "/", the component.
    static std::string stagedPath(const Uuid& id, std::string_view component);
    // Whether `path` has exactly that form with one name component (no "/", not
    // "." or ".."): only then is anything of it read, uploaded or deleted.
    bool hasValidPath() const;

    // `error` shortened to maxStoredErrorBytes.
    nlohmann::json toJson() const;
    static std::optional<QueuedFile> fromJson(const nlohmann::json& json);
};

}  // namespace kestrum
