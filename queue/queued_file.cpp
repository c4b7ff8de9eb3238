/*
 * Turns one staged file of a job into its JSON object and back; fromJson() takes the path as
 * written, so hasValidPath() has to pass before that path leads to a file.
 */
#include "queue/queued_file.h"

#include <nlohmann/json.hpp>

#include "base/file_names.h"
#include "base/text.h"
#include "queue/record_json.h"

namespace kestrum {

std::string QueuedFile::stagedPath(const Uuid& id, std::string_view component) {
    return "files/" + id.text() + "/" + std::string(component);
}

bool QueuedFile::hasValidPath() const {
    // The empty component leaves just "files/<ID>/", so a path under another file's id fails at
    // the prefix.
    const std::string prefix = stagedPath(id, "");
    return path.starts_with(prefix) && isSingleComponent(std::string_view(path).substr(prefix.size()));
}

nlohmann::json QueuedFile::toJson() const {
    nlohmann::json json{{"id", id.text()}, {"path", path}, {"name", name}, {"size", size}};
    // Only the written copy is shortened; `error` in memory keeps its full length.
    if (error) json["error"] = shortenedText(*error, maxStoredErrorBytes);
    if (match) json["match"] = match->toJson();
    if (original) json["original"] = original->toJson(DateForm::iso8601);
    return json;
}

std::optional<QueuedFile> QueuedFile::fromJson(const nlohmann::json& json) {
    using namespace RecordJson;
    try {
        QueuedFile file;
        file.id = uuid(required(json, "id"));
        file.path = text(required(json, "path"));
        file.name = text(required(json, "name"));
        file.size = integer(required(json, "size"));
        if (const auto* value = optional(json, "error")) file.error = text(*value);
        if (const auto* value = optional(json, "match")) {
            file.match = PhotosMatch::fromJson(*value);
            // A removal record that is there but unreadable rejects the whole file, since going on
            // without it would lose the removal unnoticed.
            if (!file.match) return std::nullopt;
        }
        if (const auto* value = optional(json, "original")) {
            file.original = OriginalFile::fromJson(*value, DateForm::iso8601);
            if (!file.original) return std::nullopt;
        }
        return file;
    } catch (const Unreadable&) {
        return std::nullopt;
    }
}

}  // namespace kestrum
