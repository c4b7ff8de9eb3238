#include "conversion/image_metadata_rules.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kestrum {

namespace {

bool isLocationProperty(std::string_view name) { return name.starts_with("GPS"); }

// Tags of the main directory that describe the photo rather than its encoding.
constexpr std::array<std::string_view, 13> kDescriptiveImageTags{
    "ImageDescription", "Make",     "Model",       "Orientation", "XResolution", "YResolution",
    "ResolutionUnit",   "Software", "DateTime",    "Artist",      "HostComputer", "Copyright",
    "DocumentName",
};

bool keptOnReencode(std::string_view group, std::string_view tag, bool removeLocation) {
    if (group == "Image") {
        return std::find(kDescriptiveImageTags.begin(), kDescriptiveImageTags.end(), tag) !=
               kDescriptiveImageTags.end();
    }
    if (group == "Photo") {
        return tag != "MakerNote" && tag != "PixelXDimension" && tag != "PixelYDimension" &&
               tag != "InteroperabilityTag";
    }
    if (group == "GPSInfo") return !removeLocation;
    return false;  // maker notes, the thumbnail directory, interoperability
}

}  // namespace

bool ImageMetadataRules::hasLocation(const ImageMetadata& metadata) {
    return metadata.anyExif([](std::string_view group, std::string_view) { return group == "GPSInfo"; }) ||
           metadata.anyXmp(isLocationProperty);
}

ImageMetadata ImageMetadataRules::forReencode(const ImageMetadata& source, bool removeLocation) {
    ImageMetadata result = source;
    result.keepExif([removeLocation](std::string_view group, std::string_view tag) {
        return keptOnReencode(group, tag, removeLocation);
    });
    result.setOrientation(1);
    result.clearXmp();
    return result;
}

void ImageMetadataRules::stripLocation(const std::filesystem::path& file) {
    ImageMetadata::editFile(file, [](ImageMetadata& metadata) {
        metadata.keepExif([](std::string_view group, std::string_view tag) {
            return group != "GPSInfo" && !isLocationProperty(tag);
        });
        metadata.removeXmp(isLocationProperty);
    });
}

}  // namespace kestrum
