#include "queue/original_file.h"

#include <nlohmann/json.hpp>

namespace kestrum {

nlohmann::json OriginalFile::toJson(DateForm form) const {
    nlohmann::json json{{"path", path}, {"size", size}};
    if (modified) json["modified"] = RecordJson::encodeDate(*modified, form);
    return json;
}

std::optional<OriginalFile> OriginalFile::fromJson(const nlohmann::json& json, DateForm form) {
    using namespace RecordJson;
    try {
        OriginalFile file;
        file.path = text(required(json, "path"));
        file.size = integer(required(json, "size"));
        if (const auto* date = optional(json, "modified")) file.modified = RecordJson::date(*date, form);
        return file;
    } catch (const Unreadable&) {
        return std::nullopt;
    }
}

}  // namespace kestrum
