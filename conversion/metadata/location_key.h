#pragma once

#include <cstdint>
#include <string_view>

namespace kestrum {

// Whether a metadata key (an XMP property's name without its prefix, a PNG text
// keyword) says where a photo was taken: coordinates ("GPS...", "...Latitude",
// "...Longitude"), any key whose name contains "location", and the place names of
// the IPTC location fields (City, State, Country, CountryCode, ProvinceState,
// WorldRegion ...). Case, spaces, "-" and "_" do not count.
bool isLocationKey(std::string_view name);

// The same for an IPTC dataset: the content location, city, sub-location,
// province or state, and country fields of the application record.
bool isIptcLocationDataset(std::uint8_t record, std::uint8_t dataset);

}  // namespace kestrum
