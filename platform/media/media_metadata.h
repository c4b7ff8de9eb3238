#pragma once

#include <string_view>

namespace kestrum {

// A metadata entry that can tell where a video was made: every key that names a
// location in any case or language ("location", "location-eng", "LOCATION-fre",
// "com.apple.quicktime.location.ISO6709", "com.apple.quicktime.location.name" ...).
bool isLocationMetadataKey(std::string_view key);

}  // namespace kestrum
