/*
 * Decides by name or number whether a metadata field tells where a photo was taken, for text keys
 * and for IPTC datasets; both tests are stateless lookups in fixed tables.
 */
#include "conversion/metadata/location_key.h"

#include <algorithm>
#include <array>
#include <string>

namespace kestrum {

bool isLocationKey(std::string_view name) {
    std::string folded;
    for (char c : name) {
        if (c == ' ' || c == '-' || c == '_') continue;
        // Folds ASCII letters only, so "Country-Name" becomes "countryname" before any comparison.
        folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    static constexpr std::array<std::string_view, 3> kParts{"latitude", "longitude", "location"};
    static constexpr std::array<std::string_view, 7> kPlaces{"city",          "state",        "country",
                                                             "countrycode",   "countryname",  "provincestate",
                                                             "worldregion"};
    if (folded.starts_with("gps")) return true;
    if (std::any_of(kParts.begin(), kParts.end(),
                    [&](std::string_view part) { return folded.find(part) != std::string::npos; })) {
        return true;
    }
    // Place names must match whole, since a substring test for "city" would also hit "Velocity".
    return std::find(kPlaces.begin(), kPlaces.end(), folded) != kPlaces.end();
}

bool isIptcLocationDataset(std::uint8_t record, std::uint8_t dataset) {
    // 26/27 content location code and name, 90 city, 92 sub-location,
    // 95 province/state, 100/101 country code and name.
    static constexpr std::array<std::uint8_t, 7> kDatasets{26, 27, 90, 92, 95, 100, 101};
    // Dataset numbers are reused between records, so 90 means a city only in record 2.
    return record == 2 && std::find(kDatasets.begin(), kDatasets.end(), dataset) != kDatasets.end();
}

}  // namespace kestrum
