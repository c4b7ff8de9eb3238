/*
 * Decides which metadata of a photo survives a re-encode and whether a photo holds a location. The
 * location check goes from the parsed metadata to the raw blocks of the file, and answers yes when
 * those cannot be read. The filter works on a copy, so the source's metadata stays as it was.
 */
#include "conversion/image_metadata_rules.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "conversion/metadata/location_key.h"
#include "conversion/metadata/metadata_blocks.h"
#include "conversion/metadata/metadata_rewrite_error.h"

namespace kestrum {

namespace {

// Tags of the main directory that describe the photo rather than its encoding.
constexpr std::array<std::string_view, 13> kDescriptiveImageTags{
    "ImageDescription", "Make",     "Model",       "Orientation", "XResolution", "YResolution",
    "ResolutionUnit",   "Software", "DateTime",    "Artist",      "HostComputer", "Copyright",
    "DocumentName",
};

// Directories not named here are dropped, so a new group stays out of converted photos until a
// rule lets it in.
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

bool isIptcPlace(std::uint16_t record, std::uint16_t dataset) {
    // The range check must come before the casts: record 258 would be cut to 2 and could match a
    // place dataset by mistake.
    return record <= 0xFF && dataset <= 0xFF &&
           isIptcLocationDataset(static_cast<std::uint8_t>(record), static_cast<std::uint8_t>(dataset));
}

}  // namespace

bool ImageMetadataRules::hasLocation(const ImageMetadata& metadata) {
    return metadata.anyExif([](std::string_view group, std::string_view tag) {
               // The tag test also catches GPS tags outside their own directory, such as the main
               // directory's GPSTag pointer.
               return group == "GPSInfo" || tag.starts_with("GPS");
           }) ||
           metadata.anyXmp(isLocationKey) || metadata.anyIptc(isIptcPlace);
}

bool ImageMetadataRules::holdsLocation(std::span<const std::uint8_t> file, const ImageMetadata& metadata) {
    if (hasLocation(metadata)) return true;
    // Without a known container there are no blocks to look through, so the parsed metadata, which
    // showed no location, decides.
    if (!MetadataBlocks::containerOf(file)) return false;
    try {
        return MetadataBlocks::needsStrip(MetadataBlocks::read(file));
    } catch (const MetadataRewriteError&) {
        return true;  // nothing could be read of it: it may hold anything
    }
}

ImageMetadata ImageMetadataRules::forReencode(const ImageMetadata& source, bool removeLocation) {
    ImageMetadata result = source;
    result.keepExif([removeLocation](std::string_view group, std::string_view tag) {
        return keptOnReencode(group, tag, removeLocation);
    });
    if (removeLocation) result.removeIptc(isIptcPlace);
    // Must follow the filter, which lets the source's Orientation through; that value describes
    // the pixels before they were turned.
    result.setOrientation(1);
    result.clearXmp();
    return result;
}

}  // namespace kestrum
