/*
 * Turns a backend description into JSON text and back; reading is strict and answers none instead
 * of throwing.
 */
#include "core/upload_backend.h"

#include <nlohmann/json.hpp>

namespace kestrum {

nlohmann::json UploadBackend::toJson() const {
    return {{"id", id}, {"driver", driver}, {"directUpload", directUpload}};
}

std::optional<UploadBackend> UploadBackend::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto id = json.find("id");
    auto driver = json.find("driver");
    auto direct = json.find("directUpload");
    // The end check must come before the type check, which dereferences the iterator. A number
    // such as 1 for directUpload is refused, not converted; further keys are ignored.
    if (id == json.end() || !id->is_string()) return std::nullopt;
    if (driver == json.end() || !driver->is_string()) return std::nullopt;
    if (direct == json.end() || !direct->is_boolean()) return std::nullopt;
    return UploadBackend{id->get<std::string>(), driver->get<std::string>(), direct->get<bool>()};
}

std::string UploadBackend::encode() const { return toJson().dump(); }

std::optional<UploadBackend> UploadBackend::decode(std::string_view text) {
    auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return std::nullopt;
    return fromJson(json);
}

}  // namespace kestrum
