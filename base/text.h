#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum {

// Without leading and trailing white space and line breaks (Unicode's: the no-break
// and ideographic spaces, U+2028 and U+2029 too); none when nothing is left.
std::optional<std::string> trimmedOrNil(std::string_view text);

// Every letter in lower case as Unicode maps it one to one ("IMG_Été" -> "img_été");
// bytes that are not UTF-8 stay as they are.
std::string lowercased(std::string_view text);

// The text in at most `maxBytes` bytes: when longer, cut at the end of a character
// and closed with "…" (counted in `maxBytes`, which must leave room for it).
std::string shortenedText(std::string_view text, std::size_t maxBytes);

}  // namespace kestrum
