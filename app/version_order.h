#pragma once

#include <compare>
#include <string_view>

namespace kestrum {

// Orders two version texts as people read them: runs of digits by their value
// (1.10 after 1.9), other characters one by one, and a text that is the start of
// the other first. Trailing ".0" parts do not count, so 2.1, 2.1.0 and 2.1.0.0 are
// the same version.
std::strong_ordering compareVersions(std::string_view a, std::string_view b);

}  // namespace kestrum
