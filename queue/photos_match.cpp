/*
 * Turns the facts kept about a photo or video into a log text, and into JSON and back. Writing
 * leaves out what is unknown, and reading accepts those gaps but gives none for the whole record
 * when a required field is unreadable.
 */
#include "queue/photos_match.h"

#include <nlohmann/json.hpp>

#include "platform/system/time_text.h"
#include "queue/record_json.h"

namespace kestrum {

// The width decides whether a size is printed: a width of 4032 without a height gives "4032x0", a
// height without a width gives "?".
std::string PhotosMatch::logDescription() const {
    std::string text = "name=" + baseName + " date=" + (date ? iso8601Text(*date) : "none") +
                       " exact=" + (dateIsExact ? "true" : "false") + (isVideo ? " video " : " photo ");
    text += pixelWidth ? std::to_string(*pixelWidth) + "x" + std::to_string(pixelHeight.value_or(0)) : "?";
    if (libraryAssetID) text += " libraryID=" + *libraryAssetID;
    return text;
}

nlohmann::json PhotosMatch::toJson() const {
    nlohmann::json json{{"baseName", baseName}, {"dateIsExact", dateIsExact}, {"isVideo", isVideo}};
    // The date form is fixed here and in fromJson(); the two must name the same one or stored
    // dates no longer read back.
    if (date) json["date"] = RecordJson::encodeDate(*date, DateForm::iso8601);
    if (pixelWidth) json["pixelWidth"] = *pixelWidth;
    if (pixelHeight) json["pixelHeight"] = *pixelHeight;
    // Goes through putPath, so fromJson() has to read it with optionalPath.
    if (libraryAssetID) RecordJson::putPath(json, "libraryAssetID", *libraryAssetID);
    return json;
}

std::optional<PhotosMatch> PhotosMatch::fromJson(const nlohmann::json& json) {
    using namespace RecordJson;
    try {
        PhotosMatch match;
        match.baseName = text(required(json, "baseName"));
        // A record without a date is still valid, but findAsset() can then match it by library
        // identifier only.
        if (const auto* value = optional(json, "date")) match.date = RecordJson::date(*value, DateForm::iso8601);
        match.dateIsExact = boolean(required(json, "dateIsExact"));
        match.isVideo = boolean(required(json, "isVideo"));
        if (const auto* value = optional(json, "pixelWidth")) match.pixelWidth = integer(*value);
        if (const auto* value = optional(json, "pixelHeight")) match.pixelHeight = integer(*value);
        match.libraryAssetID = optionalPath(json, "libraryAssetID");
        return match;
    } catch (const Unreadable&) {
        return std::nullopt;
    }
}

}  // namespace kestrum
