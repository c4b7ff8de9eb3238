#include "queue/original_file.h"

#include <nlohmann/json.hpp>

#include "platform/pinned_file.h"
#include "platform/trash_error.h"

namespace kestrum {

bool OriginalFile::isUnchanged() const {
    try {
        return isUnchanged(PinnedFile::open(path));
    } catch (const TrashError&) {
        return false;
    }
}

bool OriginalFile::isUnchanged(const PinnedFile& file) const {
    if (file.size() != size) return false;
    if (!modified) return true;
    const auto difference = file.modified() > *modified ? file.modified() - *modified : *modified - file.modified();
    return difference < std::chrono::seconds(1);
}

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
