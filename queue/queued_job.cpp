#include "queue/queued_job.h"

#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "queue/record_json.h"
#include "queue/running_job.h"

namespace kestrum {

namespace {

// A running total that saturates instead of wrapping.
std::int64_t plus(std::optional<std::int64_t> total, std::int64_t amount) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(total.value_or(0), amount, &sum)) {
        return amount < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return sum;
}

}  // namespace

std::string QueuedJob::shortID() const { return id.text().substr(0, 8); }

bool QueuedJob::markUploaded(const Uuid& fileID, std::int64_t uploadedSize) {
    RunningJob running(std::move(*this));
    const bool marked = running.markUploaded(fileID, uploadedSize);
    *this = std::move(running).take();
    return marked;
}

void QueuedJob::keepUploaded(const QueuedFile& entry, std::int64_t uploadedSize) {
    if (removeFromPhotos.value_or(false)) {
        if (entry.original) {
            if (!pendingTrash) pendingTrash.emplace();
            pendingTrash->push_back(*entry.original);
        } else if (entry.match) {
            if (!pendingRemovals) pendingRemovals.emplace();
            pendingRemovals->push_back(*entry.match);
        }
    }
    originalBytes = plus(originalBytes, entry.size);
    uploadedBytes = plus(uploadedBytes, uploadedSize);
}

nlohmann::json QueuedJob::toJson() const {
    nlohmann::json json{{"id", id.text()},
                        {"createdAt", RecordJson::encodeDate(createdAt, DateForm::iso8601)},
                        {"destinationName", destinationName},
                        {"conversion", conversion.toJson()},
                        {"files", nlohmann::json::array()},
                        {"originalCount", originalCount},
                        {"needsAttention", needsAttention}};
    if (folderID) json["folderID"] = *folderID;
    if (newFolderName) json["newFolderName"] = *newFolderName;
    for (const auto& file : files) json["files"].push_back(file.toJson());
    if (lastError) json["lastError"] = *lastError;
    if (removeFromPhotos) json["removeFromPhotos"] = *removeFromPhotos;
    if (pendingRemovals) {
        auto& list = json["pendingRemovals"] = nlohmann::json::array();
        for (const auto& match : *pendingRemovals) list.push_back(match.toJson());
    }
    if (pendingTrash) {
        auto& list = json["pendingTrash"] = nlohmann::json::array();
        for (const auto& original : *pendingTrash) list.push_back(original.toJson(DateForm::iso8601));
    }
    if (originalBytes) json["originalBytes"] = *originalBytes;
    if (uploadedBytes) json["uploadedBytes"] = *uploadedBytes;
    return json;
}

// Paths that are not UTF-8 are kept exactly by their own keys; any other text (a
// name, an error that quotes one) is stored as it is shown, invalid bytes as U+FFFD.
std::string QueuedJob::encode() const {
    return toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<QueuedJob> QueuedJob::fromJson(const nlohmann::json& json) {
    using namespace RecordJson;
    auto array = [](const nlohmann::json& value) -> const nlohmann::json& {
        if (!value.is_array()) throw Unreadable();
        return value;
    };
    try {
        QueuedJob job;
        job.id = uuid(required(json, "id"));
        job.createdAt = date(required(json, "createdAt"), DateForm::iso8601);
        if (const auto* value = optional(json, "folderID")) job.folderID = integer(*value);
        if (const auto* value = optional(json, "newFolderName")) job.newFolderName = text(*value);
        job.destinationName = text(required(json, "destinationName"));
        const auto conversion = ConversionSettings::fromJson(required(json, "conversion"));
        if (!conversion) return std::nullopt;
        job.conversion = *conversion;
        for (const auto& item : array(required(json, "files"))) {
            auto file = QueuedFile::fromJson(item);
            if (!file) return std::nullopt;
            job.files.push_back(std::move(*file));
        }
        job.originalCount = integer(required(json, "originalCount"));
        job.needsAttention = boolean(required(json, "needsAttention"));
        if (const auto* value = optional(json, "lastError")) job.lastError = text(*value);
        if (const auto* value = optional(json, "removeFromPhotos")) job.removeFromPhotos = boolean(*value);
        if (const auto* value = optional(json, "pendingRemovals")) {
            job.pendingRemovals.emplace();
            for (const auto& item : array(*value)) {
                auto match = PhotosMatch::fromJson(item);
                if (!match) return std::nullopt;
                job.pendingRemovals->push_back(std::move(*match));
            }
        }
        if (const auto* value = optional(json, "pendingTrash")) {
            job.pendingTrash.emplace();
            for (const auto& item : array(*value)) {
                auto original = OriginalFile::fromJson(item, DateForm::iso8601);
                if (!original) return std::nullopt;
                job.pendingTrash->push_back(std::move(*original));
            }
        }
        if (const auto* value = optional(json, "originalBytes")) job.originalBytes = integer(*value);
        if (const auto* value = optional(json, "uploadedBytes")) job.uploadedBytes = integer(*value);
        return job;
    } catch (const Unreadable&) {
        return std::nullopt;
    }
}

std::optional<QueuedJob> QueuedJob::decode(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return std::nullopt;
    return fromJson(json);
}

}  // namespace kestrum
