/*
 * Searches a metadata key for one word, ignoring case.
 */
#include "platform/media/media_metadata.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace kestrum {

bool isLocationMetadataKey(std::string_view key) {
    std::string lower(key);
    // std::tolower needs an unsigned char value; a negative char from a non-ASCII key would be
    // undefined behaviour.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("location") != std::string::npos;
}

}  // namespace kestrum
